// The speech commands through the real program (test entry point, loopback mode): answers
// without a model or a microphone, and a model download from a local server with its
// progress events.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "speech_fixture.hpp"
#include "support/ipc_call.hpp"
#include "support/http_server.hpp"
#include "support/loopback_client.hpp"
#include "support/orlo_process.hpp"
#include "support/temp_dir.hpp"
#include "util/http.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace orlo::testing;

// Runs the real program as a child process against a local HTTP server that hands out three small
// model archives. Setup packs the archives into memory, writes an overrides file pointing the
// downloads at that server, starts the program and opens its event stream. The test then sends
// commands one by one, reading each direct answer from the call and the progress and speech events
// from the stream. The order matters: the answers for missing models need the fresh home
// directory, and the last start needs the models that the download put there.
class SpeechProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orlo-test-bus", 1);
    // No ALSA configuration, so no default capture device: the program runs as on a machine
    // without a microphone, whichever machine this is.
    ::setenv("ALSA_CONFIG_PATH", "/nonexistent/orlo-test-alsa.conf", 1);
    for (const auto& [file, entries] : std::vector<std::pair<std::string, std::vector<ArchiveEntry>>>{
             {"kokoro-multi-lang-v1_0.tar.gz", {{"kokoro-multi-lang-v1_0/model.onnx", "m"}}},
             {"whisper.tar.gz", {{"whisper/tokens.txt", "t"}}},
             {"stt.tar.gz", {{"stt/tokens.txt", "t"}}}}) {
      write_tar_gz(archives_.path() / file, entries);
      files_[file] = read_file(archives_.path() / file);
    }
    const fs::path overrides = home_.path() / "overrides.json";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the program starts and reads it.
    std::ofstream(overrides) << json{{"cdn_origin", server_.origin()}}.dump();
    proc_ = std::make_unique<OrloProcess>(ORLO_TESTHOST,
                                          std::vector<std::string>{"--serve", "--overrides", overrides.string()},
                                          std::chrono::seconds(20), home_.path());
    // Connected before any command is sent, so that the events of a later command find a listener.
    events_ = std::make_unique<EventClient>(proc_->port(), "/events?token=" + proc_->token());
    ASSERT_TRUE(events_->open());
  }

  std::pair<bool, json> call(const std::string& cmd) {
    return ipc_call(*proc_, cmd, json::object(), std::chrono::seconds(30));
  }

  TempDir home_, archives_;
  // Declared before the server, whose handler reads it, so it is destroyed after the server. It is
  // filled before the program starts and not changed afterwards.
  std::map<std::string, std::string> files_;
  HttpServer server_{[this](const HttpRequest& req) {
    // Takes what follows the last slash: "/orlo-desktop/models/stt.tar.gz" gives "stt.tar.gz", a
    // key of the map. The prefix is checked separately below, so a known name under another path
    // still gets a 404.
    auto name = req.target.substr(req.target.rfind('/') + 1);
    auto it = files_.find(name);
    if (req.target.rfind("/orlo-desktop/models/", 0) != 0 || it == files_.end()) return HttpResponse{404, "", "text/plain"};
    return HttpResponse{200, it->second, "application/gzip"};
  }};
  std::unique_ptr<OrloProcess> proc_;
  std::unique_ptr<EventClient> events_;
};

TEST_F(SpeechProcess, CommandsAnswerAndModelsDownloadThroughTheLoopbackHost) {
  EXPECT_EQ(call("get_speech_capabilities"),
            std::make_pair(true, json{{"available", true}, {"stt", true}, {"voice_profile", false}, {"reason", ""}}));
  EXPECT_EQ(call("speech_start"),
            std::make_pair(false, json("STT model files not found — download models from Settings")));
  EXPECT_EQ(call("speech_start_capture"), std::make_pair(true, json(nullptr)));
  EXPECT_EQ(call("speech_transcribe_capture"), std::make_pair(false, json("No audio captured")));
  EXPECT_EQ(call("speech_stop"), std::make_pair(true, json(nullptr)));
  EXPECT_EQ(call("get_models_dir"),
            std::make_pair(true, json((home_.path() / "ca.vantel.orlo-desktop" / "models").string())));

  EXPECT_EQ(call("download_models"), std::make_pair(true, json(nullptr)));
  std::vector<std::string> statuses;
  // Ends at the first "complete", or when the stream yields nothing more; a download that stops
  // early then shows up as a shorter list in the comparison.
  while (auto text = events_->read()) {
    json e = json::parse(*text);
    if (e["event"] != "model-download-progress") continue;
    statuses.push_back(e["payload"]["model_id"].get<std::string>() + " " + e["payload"]["status"].get<std::string>());
    if (e["payload"]["status"] == "complete") break;
  }
  // Three models with three events each, then one closing event whose model_id is empty, hence the
  // leading space in " complete".
  EXPECT_EQ(statuses, (std::vector<std::string>{"kokoro-tts downloading", "kokoro-tts downloading", "kokoro-tts extracting",
                                                "whisper-stt downloading", "whisper-stt downloading",
                                                "whisper-stt extracting", "stt downloading", "stt downloading",
                                                "stt extracting", " complete"}));
  auto status = call("check_models_status");
  ASSERT_TRUE(status.first);
  for (const auto& m : status.second) EXPECT_TRUE(m["ready"].get<bool>()) << m.dump();

  // With the stream model present but no microphone, the model is not loaded: the start
  // answers and the run reports what is missing.
  EXPECT_EQ(call("speech_start"), std::make_pair(true, json(nullptr)));
  EXPECT_EQ(events_->next_payload("native-speech"), (json{{"text", "No microphone found"}, {"type", "error"}}));
}

}  // namespace

// The real program (test entry point, loopback mode) answering the voice commands as the page
// calls them: the local voice table and model state, the voice profile, and cloud speech and
// cloning against a local server speaking the service's API, with `tts-event` on the page's
// event socket. A voiceprint left from an earlier run is loaded at start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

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

// Members are destroyed in reverse order of declaration: the event client goes first, then the
// program, and only then its home directory and the server it talks to. Keep that order when
// adding members.
class VoiceProcess : public ::testing::Test {
 protected:
  // The order matters: the program inherits the environment and reads its files at start, so the
  // variable, the profile and the overrides must all be in place before it is launched.
  void SetUp() override {
    // No real keyring: with no bus the program keeps credentials in memory.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orlo-test-bus", 1);
    const fs::path profile = home_.path() / "ca.vantel.orlo-desktop" / "voice-profile";
    fs::create_directories(profile / "samples");
    // Sixteen bytes are four whole floats, so the file is accepted as an embedding.
    std::ofstream(profile / "voiceprint.bin", std::ios::binary) << std::string(16, '\0');
    // The two samples have different contents so that each can be recognised in the body of the
    // clone upload.
    std::ofstream(profile / "samples" / "sample_1.wav", std::ios::binary) << "RIFF-one";
    std::ofstream(profile / "samples" / "sample_2.wav", std::ios::binary) << "RIFF-two";
    // Points cloud speech at the local server. The stream is a temporary, so the file is closed
    // and complete by the end of the statement.
    const fs::path overrides = home_.path() / "overrides.json";
    std::ofstream(overrides) << json{{"elevenlabs_origin", service_.origin()}}.dump();
    proc_ = std::make_unique<OrloProcess>(ORLO_TESTHOST,
                                          std::vector<std::string>{"--serve", "--overrides", overrides.string()},
                                          std::chrono::seconds(20), home_.path());
    // Needs the port and token of the running program, and connects before any command is sent so
    // that no `tts-event` is missed. If it fails to open, the fatal assertion keeps the test body
    // from running.
    events_ = std::make_unique<EventClient>(proc_->port(), "/events?token=" + proc_->token());
    ASSERT_TRUE(events_->open());
  }

  // Gives the success flag and the answer; on failure the second part is the error text as a JSON
  // string.
  std::pair<bool, json> call(const std::string& cmd, const json& args = json::object()) {
    return ipc_call(*proc_, cmd, args, std::chrono::seconds(30));
  }

  // The clone request is matched first and answered whatever its key; every other path depends on
  // the key, so a wrong one gets a 401 and "sk_good" gets the clip.
  HttpServer service_{[](const HttpRequest& req) {
    if (req.target == "/v1/voices/add") return HttpResponse{200, "{\"voice_id\":\"cloned-1\"}"};
    if (req.headers.at("xi-api-key") != "sk_good") return HttpResponse{401, "{\"detail\":\"bad key\"}"};
    return HttpResponse{200, "MP3DATA", "audio/mpeg"};
  }};
  TempDir home_;
  std::unique_ptr<OrloProcess> proc_;
  std::unique_ptr<EventClient> events_;
};

// One program serves all the steps, so their order counts: cloning needs the samples on disk, and
// clearing the profile therefore comes last.
TEST_F(VoiceProcess, VoiceCommandsAnswerThroughTheLoopbackHost) {
  auto [ok, voices] = call("kokoro_list_voices");
  ASSERT_TRUE(ok) << voices;
  EXPECT_EQ(voices.size(), 25u);
  EXPECT_EQ(voices[3]["name"], "Heart");

  auto [status_ok, status] = call("kokoro_model_status");
  ASSERT_TRUE(status_ok) << status;
  EXPECT_EQ(status["ready"], false);
  // Sid 99 is refused for itself even though the model is missing too, as the voice is checked
  // before the model is looked up.
  auto [speak_ok, speak] = call("kokoro_speak", {{"text", "hello"}, {"voiceSid", 99}});
  EXPECT_FALSE(speak_ok);
  EXPECT_TRUE(speak.get<std::string>().starts_with("Unknown voice")) << speak;

  auto [profile_ok, profile] = call("voice_get_status");
  ASSERT_TRUE(profile_ok) << profile;
  EXPECT_EQ(profile["sample_count"], 2);
  EXPECT_EQ(profile["enrolled"], false);  // no voiceprint.json

  auto [speaker_ok, speaker] = call("speaker_id_status");
  ASSERT_TRUE(speaker_ok) << speaker;
  // "enrolled" is true here and false just above because the two commands judge different things:
  // this one the embedding loaded from voiceprint.bin, the other the samples and voiceprint.json.
  EXPECT_EQ(speaker, (json{{"enrolled", true}, {"model_loaded", false}, {"threshold", 0.3499999940395355}}));
  auto [verify_ok, verify] = call("verify_speaker_now");
  EXPECT_FALSE(verify_ok);
  EXPECT_EQ(verify, "Speaker verification not yet available on this platform");

  auto [bad_ok, bad] = call("tts_speak", {{"text", "hi"}, {"apiKey", "sk_wrong"}, {"voiceId", "v1"}});
  EXPECT_FALSE(bad_ok);
  EXPECT_EQ(bad, "ElevenLabs error (401 Unauthorized): {\"detail\":\"bad key\"}");
  // The answer is the path of a file holding the clip, not the audio itself, so the test opens
  // that file and compares its bytes with what the server sent.
  auto [clip_ok, clip] = call("tts_speak", {{"text", "hi"}, {"apiKey", "sk_good"}, {"voiceId", "v1"}});
  ASSERT_TRUE(clip_ok) << clip;
  std::ifstream in(clip.get<std::string>(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "MP3DATA");

  auto [clone_ok, clone] = call("tts_clone_voice", {{"apiKey", "sk_good"}, {"voiceName", "ORLO - My Voice"}});
  ASSERT_TRUE(clone_ok) << clone;
  EXPECT_EQ(clone, (json{{"voice_id", "cloned-1"}, {"name", "ORLO - My Voice"}}));
  EXPECT_EQ(events_->next_payload("tts-event"), (json{{"type", "voice_cloned"}, {"voice_id", "cloned-1"}, {"name", "ORLO - My Voice"}}));
  // Cloning made the latest request, so the last one recorded is the upload. Finding the second
  // sample's bytes in it shows that the upload does not stop at the first sample.
  auto requests = service_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_NE(requests.back().body.find("RIFF-two"), std::string::npos);

  auto [clear_ok, cleared] = call("voice_clear_profile");
  ASSERT_TRUE(clear_ok) << cleared;
  // Asked of the same running program, so the embedding loaded at start must have been dropped
  // from memory and not just from disk.
  EXPECT_EQ(call("speaker_id_status").second["enrolled"], false);
}

}  // namespace

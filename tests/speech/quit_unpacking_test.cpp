// The real program (test entry point, loopback mode) quit while it unpacks a model of many
// files: the unpacking stops at once, nothing is moved into the model's place, and the next
// start removes what it left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "speech_fixture.hpp"
#include "support/http_server.hpp"
#include "support/ipc_call.hpp"
#include "support/loopback_client.hpp"
#include "support/orlo_process.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace orlo::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ModelUnpackingQuit, AQuitStopsTheUnpackingAndTheNextStartRemovesWhatItLeft) {
  // 50,000 empty files before the file that makes the model present: unpacking them takes about
  // a second, far longer than a quit may.
  std::vector<ArchiveEntry> entries;
  for (int i = 0; i < 50'000; ++i)
    entries.push_back({"kokoro/d" + std::to_string(i / 1000) + "/f" + std::to_string(i), ""});
  entries.push_back({"kokoro/model.onnx", "onnx"});
  TempDir home, archives;
  write_tar_gz(archives.path() / "kokoro.tar.gz", entries);
  const std::string archive = read_file(archives.path() / "kokoro.tar.gz");
  HttpServer cdn([&](const HttpRequest& r) {
    if (r.target == "/orlo-desktop/models/kokoro-multi-lang-v1_0.tar.gz") return HttpResponse{200, archive, "application/gzip"};
    return HttpResponse{404, "", "text/plain"};
  });

  // The other models are in place; the clean-up must keep them.
  const fs::path models = home.path() / "ca.vantel.orlo-desktop" / "models";
  for (const char* model : {"whisper", "stt"}) {
    fs::create_directories(models / model);
    std::ofstream(models / model / "tokens.txt") << "t";
  }
  const fs::path overrides = home.path() / "overrides.json";
  // A long quit deadline: an unpacking that ignored the quit would finish and move into place.
  std::ofstream(overrides) << json{{"cdn_origin", cdn.origin()},
                                   {"model_extract_max_entries", 1'000'000},
                                   {"quit_deadline", 30'000}}
                                  .dump();
  const std::vector<std::string> args{"--serve", "--overrides", overrides.string()};

  auto proc = std::make_unique<OrloProcess>(ORLO_TESTHOST, args, 20s, home.path());
  EventClient events(proc->port(), "/events?token=" + proc->token());
  ASSERT_TRUE(events.open());
  auto download = std::async(std::launch::async, [origin = proc->origin(), token = proc->token()] {
    return ipc_call(origin, token, "download_models", json::object(), 60s);
  });
  for (json p = events.next_payload("model-download-progress"); p.value("status", "") != "extracting";
       p = events.next_payload("model-download-progress"))
    ASSERT_FALSE(p.is_null() || p.value("status", "") == "error") << p;

  const pid_t pid = proc->pid();
  ::kill(pid, SIGTERM);
  const auto quit = Clock::now();
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    ASSERT_LT(Clock::now() - quit, 20s) << "the program did not end";
    std::this_thread::sleep_for(10ms);
  }
  const auto took = Clock::now() - quit;
  proc->running();  // reaped here: the fixture must not signal its id again
  download.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_LT(took, 1500ms * kTimeScale) << "the quit waited for the unpacking";
  EXPECT_FALSE(fs::exists(models / "kokoro-multi-lang-v1_0" / "model.onnx")) << "unpacked and moved in after the quit";
  ASSERT_TRUE(fs::exists(models / "_extract_tmp")) << "the quit came after the unpacking";

  proc = std::make_unique<OrloProcess>(ORLO_TESTHOST, args, 20s, home.path());
  const auto cleaned = [&] {
    return !fs::exists(models / "_extract_tmp") && !fs::exists(models / "kokoro-multi-lang-v1_0.tar.gz") &&
           !fs::exists(models / "kokoro-multi-lang-v1_0");
  };
  for (const auto end = Clock::now() + 20s; !cleaned() && Clock::now() < end;) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(cleaned()) << "the next start left what the quit left";
  EXPECT_TRUE(fs::exists(models / "whisper" / "tokens.txt"));
  EXPECT_TRUE(fs::exists(models / "stt" / "tokens.txt"));
}

}  // namespace

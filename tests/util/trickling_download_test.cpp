// Downloads from a host that trickles a byte now and then, often enough never to trip the idle
// time-out: the package, speech model and model server installer downloads each end at their
// lowest rate over the idle window instead of at the whole-download bound.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "../local_llm/scripts.hpp"
#include "local_llm/server_setup.hpp"
#include "shell/updater/updater.hpp"
#include "speech/download.hpp"
#include "speech/models.hpp"
#include "support/hostile_peer.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "util/build_config.hpp"

namespace orlo {
namespace {

using namespace orlo::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(TricklingDownload, EachDownloadEndsAtItsLowestRate) {
  const BuildConfig saved = build_config();
  // A byte every 50 ms: 20 bytes a second, against a lowest rate of 1024 over a 1 s window.
  std::atomic<bool> stop{false};
  HttpServer host([&](const HttpRequest&) {
    HttpResponse r{200, "", "application/octet-stream"};
    r.stream = [&](const std::function<bool(std::string_view)>& write) {
      const auto end = Clock::now() + 30s;
      while (!stop && Clock::now() < end && write("\x1f")) std::this_thread::sleep_for(50ms);
    };
    return r;
  });
  build_config().download_min_rate = 1024;
  build_config().update_download_idle_timeout = 1s;
  build_config().model_download_idle_timeout = 1s;
  build_config().model_download_timeout = 60s;
  build_config().ollama_download_idle_timeout = 1s;
  build_config().cdn_origin = host.origin();
  build_config().ollama_installer_url = host.origin() + "/install.sh";
  build_config().ollama_installer_sha256 = std::string(64, '0');
  build_config().ollama_origin = "http://127.0.0.1:1";

  TempDir dir;
  auto app = make_test_app(dir);
  const std::string cut = "the server sent fewer than 1024 bytes a second for 1 second";
  struct Case {
    const char* name;
    std::function<Status()> run;
    std::string error;
  };
  const Case cases[] = {
      {"update package",
       [&]() -> Status {
         shell::updater::UpdaterConfig cfg;
         shell::updater::Update update;
         update.url = host.origin() + "/orlo.AppImage";
         auto got = shell::updater::download(cfg, update, dir.path() / "orlo-desktop");
         if (!got) return std::move(got).take_error();
         return {};
       },
       "the update download failed: " + cut},
      {"speech model",
       [&] {
         static const speech::ModelArchive row{"test-model", "Test model", "test.tar.gz", "model.onnx", 1000, true, ""};
         return speech::download_models(*app, std::span(&row, 1));
       },
       "Failed to download Test model: Stream error: " + cut},
      {"model server installer",
       [&] {
         ScopedEnv path("PATH", (dir.path() / "no-bin").string());
         return local_llm::run_ollama_setup(*app);
       },
       "Failed to download Ollama installer: " + cut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t0 = Clock::now();
    Status s = c.run();
    expect_short_error(s, c.error, Clock::now() - t0, 1000ms);
  }
  stop = true;
  build_config() = saved;
}

}  // namespace
}  // namespace orlo

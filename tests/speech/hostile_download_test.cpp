// A hostile model-download host: an archive cut off, not an archive, endless, never sent, or
// stalled half way, and a huge refusal; each ends the download with an error text within its
// time-outs (the idle one for a stalled host), and the program answers other calls meanwhile.
// (Hostile archive entries and unpacking caps are in models_test.)
#include <gtest/gtest.h>

#include <future>

#include "dispatch/command.hpp"
#include "speech/download.hpp"
#include "speech/models.hpp"
#include "support/hostile_peer.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "util/build_config.hpp"

namespace orlo::speech {
namespace {

using namespace orlo::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ModelDownloadHostile, EveryHostileHostEndsTheDownloadWithAnErrorInTime) {
  struct Case {
    std::string name;
    std::function<HttpResponse(HoldGate&)> answer;
    std::string error;  // after "Failed to download <name>: " or "Failed to extract <name>: "
  };
  const std::vector<Case> cases = {
      {"cut off",
       [](auto&) {
         HttpResponse r;
         r.stream = [](const auto& write) { write(std::string(5000, '\x1f')); };
         r.break_off = true;
         return r;
       },
       "Failed to download Test model: Stream error: "},
      {"not an archive", [](auto&) { return HttpResponse{200, "\xff\xfe not gzip at all"}; },
       "Failed to extract Test model: "},
      {"endless",
       [](auto&) {
         HttpResponse r;
         r.stream = [](const auto& write) {
           const std::string block(64 * 1024, 'z');
           for (int i = 0; i < 10'000 && write(block); ++i) {
           }
         };
         return r;
       },
       "Failed to download Test model: Stream error: the download is larger than 1048576 bytes"},
      {"huge refusal", [](auto&) { return HttpResponse{500, std::string(512 * 1024, '\xff')}; },
       "Failed to download Test model: the models' server refused the download (details: HTTP 500 Internal Server Error for "},
      {"no answer",
       [](HoldGate& gate) {
         gate.hold();
         return HttpResponse{};
       },
       "Failed to download Test model: Request failed: "},
      {"silent half way", [](HoldGate& gate) { return gate.stalled(std::string(1000, '\x1f'), "application/gzip"); },
       "Failed to download Test model: Stream error: "},
  };
  const BuildConfig saved = build_config();
  build_config().model_download_idle_timeout = 300ms;
  build_config().model_download_timeout = 3s;
  build_config().model_download_max_bytes = 1 << 20;
  const ModelArchive row{"test-model", "Test model", "test.tar.gz", "model.onnx", 1000, true, ""};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto app = make_test_app(dir);
    HoldGate gate;
    HttpServer host([&](const HttpRequest&) { return c.answer(gate); });
    build_config().cdn_origin = host.origin();
    const auto t0 = Clock::now();
    auto download = std::async(std::launch::async, [&] { return download_models(*app, std::span(&row, 1)); });
    if (download.wait_for(0ms) != std::future_status::ready) {
      auto rec = std::make_shared<RecordedReply>();
      auto inv = make_invocation("get_models_dir", nlohmann::json::object(), rec, app);
      core::invoke_handler(inv);
      EXPECT_TRUE(rec->wait(2000)) << "another call waited for the download";
    }
    Status s = download.get();
    gate.release();  // before the host, which waits for its held answers
    expect_short_error(s, c.error, Clock::now() - t0, 300ms);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "ca.vantel.orlo-desktop" / "models" / "test.tar.gz"));
  }
  build_config() = saved;
}

}  // namespace
}  // namespace orlo::speech

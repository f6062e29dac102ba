// A hostile speech service: speech cut off, never sent or stalled half way, a huge refusal not
// in UTF-8, and clone answers that are cut, malformed, nested too deep or not UTF-8; each ends
// the command with a bounded error text within the time-out while other commands answer.
// (Plain refusals, odd statuses and missing voice ids are in cloud_speech_test.)
#include <gtest/gtest.h>

#include <future>

#include "support/hostile_peer.hpp"
#include "voice/commands.hpp"
#include "voice_fixture.hpp"

namespace orlo::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class SpeechServiceHostile : public VoiceTest {};

TEST_F(SpeechServiceHostile, EveryHostileAnswerEndsTheCommandWithABoundedErrorInTime) {
  struct Case {
    std::string name;
    core::CommandFn command;
    std::function<HttpResponse(HoldGate&)> answer;
    std::string error;
  };
  const auto speak = voice::cmd_tts_speak;
  const auto clone = voice::cmd_tts_clone_voice;
  const std::vector<Case> cases = {
      {"speech cut off", speak,
       [](auto&) {
         HttpResponse r;
         r.content_type = "audio/mpeg";
         r.stream = [](const auto& write) { write(std::string(4000, '\x01')); };
         r.break_off = true;
         return r;
       },
       "ElevenLabs request failed: "},
      {"speech never sent", speak,
       [](HoldGate& gate) {
         gate.hold();
         return HttpResponse{};
       },
       "ElevenLabs request failed: "},
      {"speech stalls half way", speak, [](HoldGate& gate) { return gate.stalled(std::string(4000, '\x01'), "audio/mpeg"); },
       "ElevenLabs request failed: "},
      {"huge refusal not UTF-8", speak, [](auto&) { return HttpResponse{500, std::string(4 << 20, '\xff')}; },
       "ElevenLabs error (500 Internal Server Error): \xef\xbf\xbd"},
      {"clone answer cut", clone, [](auto&) { return HttpResponse{200, R"({"voice_id":"v)"}; },
       "The service's answer could not be read (details: "},
      {"clone answer malformed", clone, [](auto&) { return HttpResponse{200, "{voice_id: v}"}; },
       "The service's answer could not be read (details: "},
      {"clone answer nested too deep", clone, [](auto&) { return HttpResponse{200, deeply_nested()}; },
       "The service's answer could not be read (details: nested deeper than 127 levels"},
      {"clone answer not UTF-8", clone, [](auto&) { return HttpResponse{200, "{\"voice_id\":\"\xff\xc0\"}"}; },
       "The service's answer could not be read (details: "},
      {"clone refusal huge", clone, [](auto&) { return HttpResponse{400, std::string(4 << 20, 'r')}; },
       "ElevenLabs clone error (400 Bad Request): rrrr"},
  };
  // Scaled for the sanitizers: a 4 MiB refusal must arrive whole before the time-out.
  build_config().http_timeout = 500ms * kTimeScale;
  write(samples() / "a.wav", "RIFF");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HoldGate gate;
    HttpServer service([&](const HttpRequest&) { return c.answer(gate); });
    build_config().elevenlabs_origin = service.origin();
    const std::string name = c.command == speak ? "tts_speak" : "tts_clone_voice";
    const nlohmann::json args = c.command == speak
                                    ? nlohmann::json{{"text", "x"}, {"apiKey", "k"}, {"voiceId", "v"}}
                                    : nlohmann::json{{"apiKey", "k"}, {"voiceName", "n"}};
    const auto t0 = Clock::now();
    auto running = std::async(std::launch::async, [&] { return call(c.command, name, args); });
    if (running.wait_for(0ms) != std::future_status::ready) {
      auto status = call(voice::cmd_voice_get_status, "voice_get_status");
      EXPECT_TRUE(status) << status.error();
    }
    auto r = running.get();
    gate.release();  // before the server, which waits for its held answers
    expect_short_error(r, c.error, Clock::now() - t0, 500ms * kTimeScale);
  }
}

}  // namespace
}  // namespace orlo::testing

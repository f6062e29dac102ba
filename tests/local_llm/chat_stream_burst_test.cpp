// A model that sends its whole reply at once: tens of thousands of pieces reach the program
// faster than it writes them to the page's event socket. A socket that keeps reading must
// still get every piece, in order; only a socket that stops reading may be dropped.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "fake_ollama.hpp"
#include "support/ipc_call.hpp"
#include "support/loopback_client.hpp"
#include "support/orlo_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using json = nlohmann::json;
using namespace orlo::testing;

TEST(LocalChatBurst, AReadingPageGetsEveryPieceOfAReplySentAtOnce) {
  constexpr int kPieces = 50'000;
  TempDir home;
  FakeOllama model;
  model.on("/api/chat", [](const HttpRequest&) {
    std::string body;
    for (int i = 0; i < kPieces; ++i)
      body += json{{"message", {{"role", "assistant"}, {"content", std::to_string(i % 10)}}}, {"done", false}}.dump() + "\n";
    body += json{{"message", {{"role", "assistant"}, {"content", ""}}}, {"done", true}}.dump() + "\n";
    return pieces({body});
  });
  const auto overrides = home.path() / "overrides.json";
  std::ofstream(overrides) << json{{"ollama_origin", model.origin()}}.dump();
  OrloProcess proc(ORLO_TESTHOST, {"--serve", "--overrides", overrides.string()}, std::chrono::seconds(20), home.path());
  EventClient events(proc.port(), "/events?token=" + proc.token());
  ASSERT_TRUE(events.open());

  auto reply = std::async(std::launch::async, [&] {
    return ipc_call(proc, "chat_local",
                    {{"message", "@quick go"},
                     {"conversationId", "burst"},
                     {"history", json::array()},
                     {"siteDomain", ""},
                     {"siteProducts", json::array()}},
                    std::chrono::seconds(60));
  });
  std::string expected;
  for (int i = 0; i < kPieces; ++i) expected += std::to_string(i % 10);
  const std::string streamed = streamed_text(events.events_until("chat-stream-done"));
  EXPECT_TRUE(reply.get().first);
  EXPECT_EQ(streamed.size(), expected.size());
  EXPECT_TRUE(streamed == expected) << "pieces were lost or reordered";
}

}  // namespace

/*
 * Runs the `chat_local` handler in-process against a fake model server and checks what it sends.
 * An invocation goes through `cmd_chat_local`, the fake records the request, and the recorded
 * bodies are compared afterwards. The app's settings persist between calls, so order matters: the
 * first call sees the default model, the second the stored one.
 */
#include <gtest/gtest.h>

#include "db/settings.hpp"
#include "fake_ollama.hpp"
#include "local_llm/commands.hpp"
#include "local_test_app.hpp"

namespace orlo::local_llm {
namespace {

using json = nlohmann::json;

TEST(LocalChatCommand, AssemblesTheConversationAndResolvesWithNull) {
  testing::LocalTestApp t;
  testing::FakeOllama server;
  server.on("/api/chat", [](const testing::HttpRequest&) {
    return testing::pieces({R"({"message":{"content":"ok"},"done":true})"});
  });
  auto call = [&](json args) {
    shell::Invocation inv{.command = "chat_local", .args = std::move(args)};
    inv.app = t.app;
    auto r = cmd_chat_local(inv);
    return r ? r->value() : json("ERROR " + r.error());
  };
  json args = {{"message", "@quick what is my uptime?"},
               {"conversationId", "c"},
               {"history", json::array()},
               {"siteDomain", ""},
               {"siteProducts", json::array()}};
  EXPECT_EQ(call(args), json(nullptr));
  ASSERT_TRUE(db::set_setting(*t.app, "ollama_model", "llama3:70b").ok());
  args["message"] = "@QUICK what?";
  // A history entry may be an object or a [role, content] pair. These two, the system prompt and
  // the new message make the four messages counted below.
  args["history"] = json::parse(R"([{"role":"system","content":"earlier"},["assistant","hello"]])");
  EXPECT_EQ(call(args), json(nullptr));

  auto reqs = server.requests("/api/chat");
  ASSERT_EQ(reqs.size(), 2u);
  json first = json::parse(reqs[0].body);
  EXPECT_EQ(first["model"], "qwen3:8b");
  EXPECT_EQ(first["messages"], (json::array({{{"role", "system"}, {"content", t.prompt("what is my uptime?")}},
                                             {{"role", "user"}, {"content", "what is my uptime?"}}})));
  EXPECT_EQ(first["tools"].size(), 15u) << "the built-in catalogue is offered";
  json second = json::parse(reqs[1].body);
  EXPECT_EQ(second["model"], "llama3:70b");
  ASSERT_EQ(second["messages"].size(), 4u);
  EXPECT_EQ(second["messages"][1], (json{{"role", "system"}, {"content", "earlier"}}));
  // The prefix is cut off only in lower case, so this text goes out unchanged.
  EXPECT_EQ(second["messages"][3], (json{{"role", "user"}, {"content", "@QUICK what?"}}));
  EXPECT_EQ(t.events->named("chat-stream-done").size(), 2u);

  // Null counts as a missing key, unlike the empty string above. The arguments are checked before
  // the model is asked, so the request count stays at two.
  args["siteDomain"] = nullptr;
  EXPECT_EQ(call(args),
            "ERROR invalid args `siteDomain` for command `chat_local`: command chat_local missing "
            "required key siteDomain");
  EXPECT_EQ(server.requests("/api/chat").size(), 2u);
}

}  // namespace
}  // namespace orlo::local_llm

// The page bridge's texts: what the page posts is read strictly, and what goes back is a
// script-string literal that a real JavaScript engine (JavaScriptCore) reads as data.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <nlohmann/json.hpp>

#include "shell/window/bridge_codec.hpp"

namespace {

using json = nlohmann::json;
namespace w = orlo::shell::window;

// Runs `script` in a fresh JavaScriptCore context where window.__orlo_host records what it
// is handed; returns the recorded hook name and text.
std::pair<std::string, std::string> run_in_js(const std::string& script) {
  JSCContext* ctx = jsc_context_new();
  const char* prelude =
      "var window = globalThis; var got = null; var hook = null;"
      "window.__orlo_host = {reply: function (t) { hook = 'reply'; got = t; },"
      " event: function (t) { hook = 'event'; got = t; }, channel: function (t) { hook = 'channel'; got = t; }};";
  g_object_unref(jsc_context_evaluate(ctx, prelude, -1));
  JSCValue* result = jsc_context_evaluate(ctx, script.c_str(), static_cast<gssize>(script.size()));
  JSCException* exc = jsc_context_get_exception(ctx);
  std::string error = exc ? jsc_exception_get_message(exc) : "";
  g_object_unref(result);
  JSCValue* got = jsc_context_get_value(ctx, "got");
  JSCValue* hook = jsc_context_get_value(ctx, "hook");
  std::pair<std::string, std::string> out{"", ""};
  if (jsc_value_is_string(got) && jsc_value_is_string(hook)) {
    gchar* g = jsc_value_to_string(got);
    gchar* h = jsc_value_to_string(hook);
    out = {h, g};
    g_free(g);
    g_free(h);
  }
  g_object_unref(got);
  g_object_unref(hook);
  g_object_unref(ctx);
  EXPECT_EQ(error, "") << script;
  return out;
}

const std::string kHostile =
    "\"'`</script><script>alert(1)</script>\\\u2028\u2029${x}\n\r\t\x01 end";

TEST(WindowBridgeCodec, HostilePayloadArrivesAsData) {
  // A command result holding the hostile text, as Reply hands it over (JSON text).
  const json value = {{"text", kHostile}, {"list", {kHostile, 1, nullptr}}};
  const std::string script = w::reply_script(json(7), true, value.dump());
  // The script is evaluated, never parsed as HTML, so "</script>" is inert inside the literal;
  // the separators are escaped so that no engine ends the literal early.
  EXPECT_EQ(script.find("\u2028"), std::string::npos);
  EXPECT_EQ(script.find("\u2029"), std::string::npos);

  auto [hook, text] = run_in_js(script);
  EXPECT_EQ(hook, "reply");
  const json reply = json::parse(text);
  EXPECT_EQ(reply["id"], 7);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["value"], value);
}

TEST(WindowBridgeCodec, EventsAndChannelMessagesAreLiteralsToo) {
  const std::string envelope = json{{"event", "chat-stream"}, {"payload", kHostile}}.dump();
  auto [hook, text] = run_in_js(w::event_script(envelope));
  EXPECT_EQ(hook, "event");
  EXPECT_EQ(text, envelope);

  const std::string message = json{{"channel", 3}, {"index", 0}, {"message", kHostile}}.dump();
  auto [chook, ctext] = run_in_js(w::channel_script(message));
  EXPECT_EQ(chook, "channel");
  EXPECT_EQ(ctext, message);

  // An error reply carries the error text the same way.
  auto [rhook, rtext] = run_in_js(w::reply_script(json(-2), false, json(kHostile).dump()));
  EXPECT_EQ(json::parse(rtext), (json{{"id", -2}, {"ok", false}, {"value", kHostile}}));
}

TEST(WindowBridgeCodec, LiteralOfInvalidUtf8IsStillAString) {
  const std::string lit = w::script_string_literal(std::string("a\xff\xfe") + "b");
  EXPECT_EQ(json::parse(lit), "a\uFFFD\uFFFDb");
}

TEST(WindowBridgeCodec, PageMessagesAreReadStrictly) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string at_bound = std::string(125, '[') + std::string(125, ']');  // with the two objects: 127
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    json id;  // the id that an error reply would carry (null: none)
  };
  const Case cases[] = {
      {"call", R"({"kind":"invoke","id":4,"cmd":"get_settings","args":{"a":1}})", true, 4},
      {"no args", R"({"kind":"invoke","id":5,"cmd":"plugin:os|arch"})", true, 5},
      {"not json", "{kind:invoke", false, nullptr},
      {"array", "[1,2]", false, nullptr},
      {"string id", R"({"kind":"invoke","id":"4","cmd":"x","args":{}})", false, nullptr},
      {"other kind", R"({"kind":"eval","id":6,"cmd":"x","args":{}})", false, 6},
      {"no command", R"({"kind":"invoke","id":8,"args":{}})", false, 8},
      {"empty command", R"({"kind":"invoke","id":9,"cmd":"","args":{}})", false, 9},
      {"args not object", R"({"kind":"invoke","id":10,"cmd":"x","args":[1]})", false, 10},
      // Refused whole before any value is built, yet the call is still answered by its id.
      {"args nested 100,000 deep", R"({"kind":"invoke","cmd":"x","args":{"a":)" + deep + R"(},"id":11})", false, 11},
      {"args at the nesting bound", R"({"kind":"invoke","id":12,"cmd":"x","args":{"a":)" + at_bound + "}}", true, 12},
  };
  for (const auto& c : cases) {
    auto parsed = w::parse_page_message(c.text);
    EXPECT_EQ(static_cast<bool>(parsed.call), c.ok) << c.name;
    EXPECT_EQ(parsed.id, c.id) << c.name;
  }
  auto call = w::parse_page_message(R"({"kind":"invoke","id":4,"cmd":"get_settings","args":{"a":1}})");
  ASSERT_TRUE(call.call);
  EXPECT_EQ(call.call->cmd, "get_settings");
  EXPECT_EQ(call.call->args, (json{{"a", 1}}));
  auto bare = w::parse_page_message(R"({"kind":"invoke","id":5,"cmd":"plugin:os|arch"})");
  EXPECT_EQ(bare.call->args, json::object());
}

}  // namespace

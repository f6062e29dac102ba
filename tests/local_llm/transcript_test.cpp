/*
 * Checks how a raw transcript is corrected through Ollama, with a fake server playing the model. A
 * correction is used only when a success answer arrives in time, has a done member and is not
 * blank; otherwise the caller gets its raw text back. The other tests read the model, prompt and
 * limits out of the recorded requests, and try an address where no server is expected to answer.
 */
#include "local_llm/transcript.hpp"

#include <gtest/gtest.h>

#include "db/settings.hpp"
#include "fake_ollama.hpp"
#include "support/test_app.hpp"

namespace orlo::local_llm {
namespace {

using json = nlohmann::json;

TEST(TranscriptCleanup, AnswersTheCorrectionOrTheRawText) {
  testing::TempDir dir;
  auto app = testing::make_test_app(dir);
  struct Case {
    std::string name;
    testing::HttpResponse answer;
    std::string raw;
    std::string expected;
  };
  // The done member only has to be present: the second row has it false and its text is still
  // used, while the row without it falls back to the raw text. Trimming takes Unicode spaces too.
  const std::vector<Case> cases = {
      {"trimmed",
       {200, R"({"response":" Open the dashboard.\n","done":true})"},
       "pen the dash bored",
       "Open the dashboard."},
      {"unicode spaces", {200, R"({"response":"\u00a0\u2003Hi\u3000","done":false})"}, "hi", "Hi"},
      {"only white space", {200, R"({"response":" \n\t","done":true})"}, "raw", "raw"},
      {"no done member", {200, R"({"response":"x"})"}, "raw", "raw"},
      {"server error", {500, R"({"error":"model not found"})"}, "raw", "raw"},
      {"slower than the limit",
       {200, R"({"response":"late","done":true})", "application/json", {}, std::chrono::milliseconds(800)},
       "raw",
       "raw"},
  };
  for (const Case& c : cases) {
    testing::FakeOllama server;
    // The last row answers after 800 ms, past this 300 ms limit, so its well-formed correction
    // comes too late.
    build_config().ollama_cleanup_timeout = std::chrono::milliseconds(300);
    server.on("/api/tags", [](const testing::HttpRequest&) { return testing::HttpResponse{200, R"({"models":[]})"}; });
    server.on("/api/generate", [&](const testing::HttpRequest&) { return c.answer; });
    EXPECT_EQ(cleanup_transcript(*app, c.raw), c.expected) << c.name;
  }
}

TEST(TranscriptCleanup, RequestCarriesTheModelPromptAndLimits) {
  testing::TempDir dir;
  auto app = testing::make_test_app(dir);
  testing::FakeOllama server;
  server.on("/api/tags", [](const testing::HttpRequest&) { return testing::HttpResponse{200, "{}"}; });
  server.on("/api/generate", [](const testing::HttpRequest&) {
    return testing::HttpResponse{200, R"({"response":"","done":true})"};
  });
  // An empty transcript is sent too: it is the first of the two requests counted below.
  EXPECT_EQ(cleanup_transcript(*app, ""), "");
  ASSERT_TRUE(db::set_setting(*app, "ollama_model", "tiny").ok());
  EXPECT_EQ(cleanup_transcript(*app, "hello"), "hello");

  auto reqs = server.requests("/api/generate");
  ASSERT_EQ(reqs.size(), 2u);
  json first = json::parse(reqs[0].body);
  EXPECT_EQ(first["model"], "qwen3:8b");
  EXPECT_EQ(first["stream"], false);
  EXPECT_EQ(first["options"], json::parse(R"({"temperature":0.1,"num_predict":100})"));
  std::string prompt = first["prompt"];
  EXPECT_TRUE(prompt.starts_with("You are a speech-to-text correction assistant."));
  EXPECT_NE(prompt.find("may contain errors \u2014 dropped word"), std::string::npos);
  EXPECT_TRUE(prompt.ends_with("unchanged.\n\nRaw transcript: "));
  json second = json::parse(reqs[1].body);
  EXPECT_EQ(second["model"], "tiny");
  EXPECT_TRUE(second["prompt"].get<std::string>().ends_with("Raw transcript: hello"));
}

TEST(TranscriptCleanup, ServerDownGivesTheRawTextWithoutARequest) {
  testing::TempDir dir;
  auto app = testing::make_test_app(dir);
  BuildConfig saved = build_config();
  build_config().ollama_origin = "http://127.0.0.1:1";
  // The fallback is the input as given, with the spaces at both ends kept.
  EXPECT_EQ(cleanup_transcript(*app, "  as said "), "  as said ");
  build_config() = saved;
}

}  // namespace
}  // namespace orlo::local_llm

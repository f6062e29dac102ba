/*
 * Checks what the commands report about the Ollama server: whether its program is installed,
 * whether it runs, which models it lists and which one is chosen. Most tests walk a table of
 * cases, give a fake server the answer of the case, call the command through `run` and compare the
 * JSON that comes back. Errors travel through the same path as strings starting with `ERROR `, so
 * one table can hold both lists and failures. The build config is global: a fake server restores
 * it on destruction, and where a test points it at a dead port itself, it saves and restores the
 * config by hand.
 */
#include "local_llm/status.hpp"

#include <gtest/gtest.h>

#include "db/settings.hpp"
#include "fake_ollama.hpp"
#include "local_llm/commands.hpp"
#include "scripts.hpp"
#include "support/event_recorder.hpp"
#include "support/test_app.hpp"

namespace orlo::local_llm {
namespace {

using json = nlohmann::json;

// The first entry has a `digest` the output must drop, and a size too large for 32 bits. The date
// `t` shows that `modified_at` is passed on as text, not parsed.
constexpr const char* kTags =
    R"({"models":[{"name":"qwen3:8b","size":5200000000,"modified_at":"2026-01-02T03:04:05.1+01:00","digest":"x"},
                  {"name":"llama3","size":1,"modified_at":"t"}]})";
constexpr const char* kTagsOut =
    R"([{"name":"qwen3:8b","size":5200000000,"modified_at":"2026-01-02T03:04:05.1+01:00"},
        {"name":"llama3","size":1,"modified_at":"t"}])";

// Calls a command function with an invocation bound to `app`. Success gives the result as JSON and
// failure gives a string with the error, so a caller tells them apart with `is_string()`.
json run(shell::App& app, core::CommandFn fn, json args = json::object()) {
  shell::Invocation inv{.command = "c", .args = std::move(args)};
  inv.app = app.handle();
  auto r = fn(inv);
  return r ? r->value() : json("ERROR " + r.error());
}

// Each case pairs a PATH with or without the program and a server that is up, slow, failing or
// down, to show that neither fact is derived from the other.
TEST(LocalServerStatus, InstalledRunningAndModelsAreIndependent) {
  testing::TempDir dir;
  auto app = testing::make_test_app(dir);
  testing::write_script(dir.path() / "with", "ollama", "exit 0\n");
  std::filesystem::create_directories(dir.path() / "without");
  // A file whose name only begins with `ollama` must not count as the program.
  testing::write_script(dir.path() / "without", "ollama.sh", "exit 0\n");

  struct Case {
    std::string name;
    bool installed;
    std::function<testing::HttpResponse()> tags;  // none: server down
    bool running;
    json models;
  };
  // The last case answers after 600 ms, twice the 300 ms probe limit the fake server sets, so it
  // counts as not running and its models are not listed.
  const std::vector<Case> cases = {
      {"nothing", false, nullptr, false, json::array()},
      {"installed, up", true,
       [] {
         return testing::HttpResponse{200, kTags};
       },
       true, json::parse(kTagsOut)},
      {"outside PATH, up", false,
       [] {
         return testing::HttpResponse{200, kTags};
       },
       true, json::parse(kTagsOut)},
      {"error status counts as up, and its list is not read", true,
       [] {
         return testing::HttpResponse{500, "{}"};
       },
       true, json("ERROR Ollama error: the server refused the model list: 500 Internal Server Error")},
      {"one bad entry: the list cannot be read", true,
       [] {
         return testing::HttpResponse{200, R"({"models":[{"name":"a","size":1}]})"};
       },
       true, json("ERROR Ollama error: a model list that cannot be read: missing field `modified_at`")},
      {"slower than the probe", true,
       [] {
         return testing::HttpResponse{200, kTags, "application/json", {}, std::chrono::milliseconds(600)};
       },
       false, json::array()},
  };
  for (const Case& c : cases) {
    // Replaces PATH entirely, so a copy of the program installed elsewhere on the machine does not
    // change the result.
    testing::ScopedEnv path("PATH", (dir.path() / (c.installed ? "with" : "without")).string() + ":/bin");
    // Taken before a fake server can change the config; the cases without one restore it from here
    // at the end of the loop body.
    BuildConfig saved = build_config();
    std::optional<testing::FakeOllama> server;
    if (c.tags) {
      server.emplace();
      server->on("/api/tags", [&](const testing::HttpRequest&) { return c.tags(); });
    } else {
      build_config().ollama_origin = "http://127.0.0.1:1";
    }
    json status = run(*app, cmd_get_ollama_status);
    if (c.models.is_string()) {
      // A running server whose list cannot be read fails the status, with the list's error.
      ASSERT_TRUE(status.is_string()) << c.name << ": " << status.dump();
      // Compares just as many characters as the expected text has, so an error may go on with
      // further detail.
      EXPECT_EQ(status.get<std::string>().substr(0, c.models.get<std::string>().size()), c.models) << c.name;
    } else {
      // The `json` type sorts its members, so both dumps have the same order. No model has been
      // chosen in this app, so `qwen3:8b` is the default.
      EXPECT_EQ(
          status.dump(),
          json({{"installed", c.installed}, {"running", c.running}, {"models", c.models}, {"selected_model", "qwen3:8b"}})
              .dump())
          << c.name;
    }
    if (!server) build_config() = saved;
  }
}

// The list call has a longer limit than the probe: an answer after 500 ms is past the 300 ms probe
// limit and must still arrive.
TEST(LocalServerStatus, ModelListAndTheChosenModel) {
  testing::TempDir dir;
  auto app = testing::make_test_app(dir);
  testing::FakeOllama server;
  server.on("/api/tags", [](const testing::HttpRequest&) {
    return testing::HttpResponse{200, kTags, "application/json", {}, std::chrono::milliseconds(500)};
  });
  EXPECT_EQ(run(*app, cmd_list_ollama_models), json::parse(kTagsOut)) << "the list waits past the probe's limit";
  // The answer keeps the record's member order.
  shell::Invocation inv{.command = "list_ollama_models"};
  // Reads the raw text because `run` would parse it into sorted members, where `modified_at` comes
  // before `name`.
  EXPECT_EQ(cmd_list_ollama_models(inv)->text().substr(0, 20), R"([{"name":"qwen3:8b",)");

  // The name is stored exactly as given: an empty one, the blanks around one and a model the
  // server does not list are all kept.
  for (const char* model : {"", "  no-such-model  "}) {
    EXPECT_EQ(run(*app, cmd_set_ollama_model, {{"model", model}}), json(nullptr));
    EXPECT_EQ(selected_model(*app), model);
  }
  // A number is refused when the arguments are read, and the error names the argument.
  EXPECT_TRUE(
      run(*app, cmd_set_ollama_model, {{"model", 5}}).get<std::string>().starts_with("ERROR invalid args `model`"));
}

// Only an answer that lists no models is an empty list; every answer that cannot be read as a
// model list is an error that says so, not "no models".
TEST(LocalServerStatus, TheModelListIsEmptyOnlyWhenTheServerSaysSo) {
  testing::TempDir dir;
  auto app = testing::make_test_app(dir);
  const std::string unreadable = "ERROR Ollama error: a model list that cannot be read: ";
  struct Case {
    std::string name;
    testing::HttpResponse answer;
    json expected;  // the list, or how the error begins
  };
  // A connection that breaks off gives "did not come", while a complete body that cannot be parsed
  // gives "cannot be read". The truncated text is 32 bytes long, so its error is at byte 33, one
  // past the end. The HTTP 500 case carries a valid empty list, which must not be taken as "no
  // models".
  const std::vector<Case> cases = {
      {"no models", {200, R"({"models":[]})"}, json::array()},
      {"a list", {200, kTags}, json::parse(kTagsOut)},
      {"cut off", {.stream = [](const auto& write) { write(R"({"models":[{"na)"); }, .break_off = true},
       "ERROR Ollama error: the model list did not come: "},
      {"truncated", {200, R"({"models":[{"name":"a","size":1,)"}, unreadable + "not valid JSON (at byte 33)"},
      {"not JSON", {200, "<html>busy</html>"}, unreadable + "not valid JSON (at byte 1): `<html>busy</html>`"},
      {"an empty body", {200, ""}, unreadable + "not valid JSON (the text is empty)"},
      {"not an object", {200, "[]"}, unreadable + "the answer is not an object"},
      {"no models member", {200, "{}"}, unreadable + "the answer has no `models`"},
      {"models null", {200, R"({"models":null})"}, unreadable + "`models` is null"},
      {"models of another type", {200, R"({"models":{"name":"a"}})"}, unreadable},
      {"a bad entry", {200, R"({"models":[{"name":"a","size":-1,"modified_at":"t"}]})"}, unreadable},
      {"HTTP 500", {500, R"({"models":[]})"},
       "ERROR Ollama error: the server refused the model list: 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    testing::FakeOllama server;
    server.on("/api/tags", [&](const testing::HttpRequest&) { return c.answer; });
    const json list = run(*app, cmd_list_ollama_models);
    if (c.expected.is_string()) {
      ASSERT_TRUE(list.is_string()) << c.name << ": " << list.dump();
      const auto& begin = c.expected.get_ref<const std::string&>();
      EXPECT_EQ(list.get<std::string>().substr(0, begin.size()), begin) << c.name;
      // The JSON library puts `json.exception` into its own messages; those must not reach the
      // user.
      EXPECT_EQ(list.get<std::string>().find("json.exception"), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(list, c.expected) << c.name;
    }
  }
}

// PATH holds just an empty folder, so the program is not found either.
TEST(LocalServerStatus, StartUpReportIsOneEventEvenWhenTheServerIsDown) {
  testing::TempDir dir;
  auto app = testing::make_test_app(dir);
  auto events = testing::EventRecorder::attach(*app);
  testing::ScopedEnv path("PATH", dir.path().string());
  BuildConfig saved = build_config();
  build_config().ollama_origin = "http://127.0.0.1:1";
  report_ollama_status(*app);
  // Restored before the first assertion, because a failing ASSERT leaves the test at once and
  // later tests would keep the dead address.
  build_config() = saved;
  ASSERT_EQ(events->events().size(), 1u);
  EXPECT_EQ(events->events()[0].name, "ollama-status");
  // The start-up event carries these two facts alone, without the models or the chosen model that
  // the status command returns.
  EXPECT_EQ(events->events()[0].payload, (json{{"running", false}, {"installed", false}}));
}

}  // namespace
}  // namespace orlo::local_llm

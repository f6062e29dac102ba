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

constexpr const char* kTags =
    R"({"models":[{"name":"qwen3:8b","size":5200000000,"modified_at":"2026-01-02T03:04:05.1+01:00","digest":"x"},
                  {"name":"llama3","size":1,"modified_at":"t"}]})";
constexpr const char* kTagsOut =
    R"([{"name":"qwen3:8b","size":5200000000,"modified_at":"2026-01-02T03:04:05.1+01:00"},
        {"name":"llama3","size":1,"modified_at":"t"}])";

json run(shell::App& app, core::CommandFn fn, json args = json::object()) {
  shell::Invocation inv{.command = "c", .args = std::move(args)};
  inv.app = app.handle();
  auto r = fn(inv);
  return r ? r->value() : json("ERROR " + r.error());
}

TEST(LocalServerStatus, InstalledRunningAndModelsAreIndependent) {
  testing::TempDir dir;
  auto app = testing::make_test_app(dir);
  testing::write_script(dir.path() / "with", "ollama", "exit 0\n");
  std::filesystem::create_directories(dir.path() / "without");
  testing::write_script(dir.path() / "without", "ollama.sh", "exit 0\n");

  struct Case {
    std::string name;
    bool installed;
    std::function<testing::HttpResponse()> tags;  // none: server down
    bool running;
    json models;
  };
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
      {"error status counts as up", true,
       [] {
         return testing::HttpResponse{500, "{}"};
       },
       true, json::array()},
      {"one bad entry empties the list", true,
       [] {
         return testing::HttpResponse{200, R"({"models":[{"name":"a","size":1}]})"};
       },
       true, json::array()},
      {"slower than the probe", true,
       [] {
         return testing::HttpResponse{200, kTags, "application/json", {}, std::chrono::milliseconds(600)};
       },
       false, json::array()},
  };
  for (const Case& c : cases) {
    testing::ScopedEnv path("PATH", (dir.path() / (c.installed ? "with" : "without")).string() + ":/bin");
    BuildConfig saved = build_config();
    std::optional<testing::FakeOllama> server;
    if (c.tags) {
      server.emplace();
      server->on("/api/tags", [&](const testing::HttpRequest&) { return c.tags(); });
    } else {
      build_config().ollama_origin = "http://127.0.0.1:1";
    }
    json status = run(*app, cmd_get_ollama_status);
    EXPECT_EQ(
        status.dump(),
        json({{"installed", c.installed}, {"running", c.running}, {"models", c.models}, {"selected_model", "qwen3:8b"}})
            .dump())
        << c.name;
    if (!server) build_config() = saved;
  }
}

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
  EXPECT_EQ(cmd_list_ollama_models(inv)->text().substr(0, 20), R"([{"name":"qwen3:8b",)");

  for (const char* model : {"", "  no-such-model  "}) {
    EXPECT_EQ(run(*app, cmd_set_ollama_model, {{"model", model}}), json(nullptr));
    EXPECT_EQ(selected_model(*app), model);
  }
  EXPECT_TRUE(
      run(*app, cmd_set_ollama_model, {{"model", 5}}).get<std::string>().starts_with("ERROR invalid args `model`"));
}

TEST(LocalServerStatus, StartUpReportIsOneEventEvenWhenTheServerIsDown) {
  testing::TempDir dir;
  auto app = testing::make_test_app(dir);
  auto events = testing::EventRecorder::attach(*app);
  testing::ScopedEnv path("PATH", dir.path().string());
  BuildConfig saved = build_config();
  build_config().ollama_origin = "http://127.0.0.1:1";
  report_ollama_status(*app);
  build_config() = saved;
  ASSERT_EQ(events->events().size(), 1u);
  EXPECT_EQ(events->events()[0].name, "ollama-status");
  EXPECT_EQ(events->events()[0].payload, (json{{"running", false}, {"installed", false}}));
}

}  // namespace
}  // namespace orlo::local_llm

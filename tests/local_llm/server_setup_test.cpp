/*
 * Runs the whole Ollama setup against a fake server on loopback and checks two things: the error
 * text a run ends with and the exact list of progress events it sends. The fixture puts a stub
 * program named `ollama` on PATH and the fake server answers in its place, so each test steers a
 * run by removing the stub, by what `/api/tags` lists and by what `/api/pull` streams. Timeouts,
 * addresses and checksums are set in the global build config, which the fake server saved when it
 * was built and restores when it goes. Events pile up in one recorder, so a test that looks at a
 * later run alone attaches a new one first.
 */
#include "local_llm/server_setup.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fake_ollama.hpp"
#include "scripts.hpp"
#include "support/event_recorder.hpp"
#include "support/hostile_peer.hpp"
#include "support/test_app.hpp"
#include "util/sha256.hpp"

namespace orlo::local_llm {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Builds the payload of one progress event. Whole lists of these are compared, so a missing, extra
// or reordered event fails a test.
json row(const std::string& step, int progress, const std::string& label) {
  return {{"label", label}, {"progress", progress}, {"step", step}};
}

// Member order matters: `bin` needs `dir`, and `path` needs `bin`. SetUp runs after `server` has
// saved the build config, so what it and the tests change there is undone when `server` is
// destroyed.
class ServerSetup : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::shared_ptr<shell::App> app = testing::make_test_app(dir);
  std::shared_ptr<testing::EventRecorder> events = testing::EventRecorder::attach(*app);
  std::filesystem::path bin = dir.path() / "bin";
  // The stub's folder comes first; the system folders stay because the installer script below
  // calls `touch` and `chmod`.
  testing::ScopedEnv path{"PATH", bin.string() + ":/usr/bin:/bin"};
  testing::FakeOllama server;

  void SetUp() override {
    // Being found on PATH is what makes the program count as installed. It exits at once and
    // serves nothing; the answers come from `server`.
    testing::write_script(bin, "ollama", "exit 0\n");
    // Three probes 10 ms apart keep the tests of a server that never comes up short.
    build_config().ollama_start_pause = std::chrono::milliseconds(10);
    build_config().ollama_start_attempts = 3;
  }
  std::vector<json> rows() const { return events->named("ollama-setup-progress"); }
  // Takes the model names as the text of a JSON array and answers with full entries, since a list
  // whose entries lack `modified_at` cannot be read. Calling it again replaces the earlier list.
  void tags(const std::string& names) {
    server.on("/api/tags", [names](const testing::HttpRequest&) {
      json models = json::array();
      for (auto& n : json::parse(names)) models.push_back({{"name", n}, {"size", 1}, {"modified_at", "t"}});
      return testing::HttpResponse{200, json{{"models", models}}.dump()};
    });
  }
};

// A listed name that merely starts with the wanted one, `qwen3:8b-instruct`, also counts as there,
// so neither run asks for a pull.
TEST_F(ServerSetup, ModelAlreadyThereGivesTwoEvents) {
  for (const char* names : {R"(["llama3","qwen3:8b"])", R"(["qwen3:8b-instruct"])"}) {
    tags(names);
    ASSERT_TRUE(run_ollama_setup(*app).ok()) << names;
  }
  EXPECT_TRUE(server.requests("/api/pull").empty());
  // Four rows because both runs report to the same recorder, two events each.
  EXPECT_EQ(rows(), (std::vector<json>{row("pulling", 100, "qwen3:8b ready"), row("complete", 100, "Ollama ready"),
                                       row("pulling", 100, "qwen3:8b ready"), row("complete", 100, "Ollama ready")}));
}

// One progress for the whole pull, over its layers: the bytes done of the bytes known so far,
// never falling when a new layer makes the known bytes grow. Lines without byte counts (the
// manifest, the verification) keep the percentage where it is; the success line reports the
// whole pull.
TEST_F(ServerSetup, PullReportsOneRisingPercentageOverItsLayers) {
  // Another tag of the same family does not count as the wanted model, so the pull goes ahead.
  tags(R"(["qwen3:14b"])");
  server.on("/api/pull", [](const testing::HttpRequest&) {
    // The first piece stops inside the word `completed`, so the reader has to join pieces before
    // it parses a line. The last line, `success`, has no line break and must still be read.
    std::string lines = R"({"status":"pulling manifest"})"
                        "\n"
                        R"({"status":"pulling a","digest":"sha256:a","total":1000,"completed":1})"
                        "\n"
                        R"({"status":"pulling a","digest":"sha256:a","total":1000,"com)";
    return testing::pieces({lines, std::string(R"(pleted":900})") + "\n" +
                                       // 900 of 1100 bytes known: the share falls, the progress stays
                                       R"({"status":"pulling b","digest":"sha256:b","total":100,"completed":0})"
                                       "\n"
                                       R"({"status":"pulling a","digest":"sha256:a","total":1000,"completed":1000})"
                                       "\n"
                                       R"({"status":"pulling b","digest":"sha256:b","total":100,"completed":50})"
                                       "\n"
                                       R"({"status":"pulling b","digest":"sha256:b","total":100,"completed":100})"
                                       "\n"
                                       R"({"status":"verifying","total":-5})"
                                       "\n"
                                       R"({"status":"success"})"});
  });
  ASSERT_TRUE(run_ollama_setup(*app).ok());
  // Shares are rounded down and a row is sent when the number rises: 1 of 1000 is 0%, 900 of 1000
  // is 90%, 900 of 1100 is 81% and stays at 90, 1000 of 1100 is 90.9% and adds no row, 1050 of
  // 1100 is 95%, 1100 of 1100 is 100%. The negative total of the verifying line is not counted.
  EXPECT_EQ(rows(), (std::vector<json>{
                        row("pulling", 0, "Downloading qwen3:8b..."), row("pulling", 90, "Downloading qwen3:8b... 90%"),
                        row("pulling", 95, "Downloading qwen3:8b... 95%"),
                        row("pulling", 100, "Downloading qwen3:8b... 100%"), row("pulling", 100, "success"),
                        row("pulling", 100, "qwen3:8b ready"), row("complete", 100, "Ollama ready")}));
  EXPECT_EQ(json::parse(server.requests("/api/pull").at(0).body), (json{{"name", "qwen3:8b"}, {"stream", true}}));
}

// On a slow line the pull takes hours: it outlasts the generic request bound and ends only when
// nothing arrives for the download idle bound (below, with the other failures).
TEST_F(ServerSetup, PullOutlastsTheRequestBound) {
  using namespace std::chrono_literals;
  // Eight pieces 30 ms apart take at least 240 ms, eight times this bound, while each gap stays
  // far below the idle bound.
  build_config().http_timeout = 30ms;
  tags("[]");
  std::vector<std::string> lines;
  // These lines carry no digest and still count as one layer: 1 of 8 gives 12%, 2 of 8 gives 25%,
  // up to 100%.
  for (int done = 1; done <= 8; ++done)
    lines.push_back(json{{"status", "pulling abc"}, {"total", 8}, {"completed", done}}.dump() + "\n");
  server.on("/api/pull", [&](const testing::HttpRequest&) { return testing::trickle(lines, 30ms); });
  ASSERT_TRUE(run_ollama_setup(*app).ok());
  // One row at 0%, eight rising percentages, then the ready and complete rows make 11, so index 8
  // is the last percentage. The count is asserted because the next line indexes into the list.
  ASSERT_EQ(rows().size(), 11u);
  EXPECT_EQ(rows()[8], row("pulling", 100, "Downloading qwen3:8b... 100%"));
  EXPECT_EQ(rows().back(), row("complete", 100, "Ollama ready"));
}

// The empty model list forces a pull in each run, and each new `/api/pull` handler replaces the
// one before.
TEST_F(ServerSetup, FailuresEndTheRunWithTheirText) {
  tags("[]");
  // The HTTP status here is 200; the failure comes as an `error` line inside the stream and must
  // still end the run.
  server.on("/api/pull", [](const testing::HttpRequest&) {
    return testing::pieces({R"({"status":"pulling manifest"})"
                            "\n"
                            R"({"error":"pull model manifest: file does not exist"})"
                            "\n"});
  });
  EXPECT_EQ(run_ollama_setup(*app).error(), "Pull failed: pull model manifest: file does not exist");
  EXPECT_NE(rows().back(), row("complete", 100, "Ollama ready"));

  server.on("/api/pull", [](const testing::HttpRequest&) { return testing::HttpResponse{404, "{}"}; });
  EXPECT_EQ(run_ollama_setup(*app).error(), "Pull failed: HTTP 404 Not Found");

  // The error text prints this bound in seconds, so 200 ms reads as 0.2 seconds.
  build_config().ollama_download_idle_timeout = std::chrono::milliseconds(200);
  testing::HoldGate gate;
  server.on("/api/pull", [&](const testing::HttpRequest&) {
    return gate.stalled(R"({"status":"pulling manifest"})"
                        "\n",
                        "application/x-ndjson");
  });
  EXPECT_EQ(run_ollama_setup(*app).error(), "Stream error: the server sent nothing for 0.2 seconds");
  gate.release();

  // Not installed: nothing downloaded is run without the pinned checksum.
  std::filesystem::remove(bin / "ollama");
  // A new recorder, so the list below holds this run's events alone: the installing row at 0 and
  // no row at 100.
  events = testing::EventRecorder::attach(*app);
  EXPECT_TRUE(run_ollama_setup(*app).error().starts_with("Ollama installer failed verification"));
  EXPECT_EQ(events->named("ollama-setup-progress"), (std::vector<json>{row("installing", 0, "Installing Ollama...")}));
}

// The same download is offered twice, first with a checksum that does not match and then with its
// own. The script creates `marker`, which tells whether it was run at all.
TEST_F(ServerSetup, InstallerRunsOnlyWhenItsChecksumMatches) {
  std::filesystem::remove(bin / "ollama");
  // Building this second server points the configured origin at it. It is destroyed before the
  // fixture's server, so the two saved configs are restored in reverse order.
  testing::FakeOllama site;
  fs::path marker = dir.path() / "ran";
  // The installer puts the server's program on PATH; the started server never answers here.
  std::string script = "touch '" + marker.string() + "'\nprintf '#!/bin/sh\\nexit 0\\n' > '" +
                       (bin / "ollama").string() + "'\nchmod 755 '" + (bin / "ollama").string() + "'\n";
  // A slow download: it lasts several times the generic request bound.
  build_config().http_timeout = std::chrono::milliseconds(30);
  site.on("/install.sh", [&](const testing::HttpRequest&) {
    // The last piece takes the remainder of the division, so the four pieces join to the exact
    // script; a lost byte would change its checksum.
    const std::size_t quarter = script.size() / 4;
    return testing::trickle({script.substr(0, quarter), script.substr(quarter, quarter),
                             script.substr(2 * quarter, quarter), script.substr(3 * quarter)},
                            std::chrono::milliseconds(30));
  });
  // Read the origin before the next line overwrites it: here it is still the address of `site`.
  build_config().ollama_installer_url = build_config().ollama_origin + "/install.sh";
  build_config().ollama_origin = "http://127.0.0.1:1";  // the server stays down

  build_config().ollama_installer_sha256 = std::string(64, '0');
  EXPECT_EQ(run_ollama_setup(*app).error(),
            "Ollama installer failed verification: its SHA-256 does not match the pinned value");
  // The error alone would not prove that the script stayed unrun; the missing marker does.
  EXPECT_FALSE(fs::exists(marker));

  build_config().ollama_installer_sha256 = sha256_hex(script);
  events = testing::EventRecorder::attach(*app);
  // Failing at this later step shows that the installer was accepted and run, and that the program
  // it wrote was then started.
  EXPECT_EQ(run_ollama_setup(*app).error(), "Ollama failed to start within 30 seconds");
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(events->named("ollama-setup-progress"),
            (std::vector<json>{row("installing", 0, "Installing Ollama..."), row("installing", 100, "Ollama installed"),
                               row("starting", 0, "Starting Ollama...")}));
}

// The stub is on PATH, so no installing row appears, and three failed probes still give a single
// starting row.
TEST_F(ServerSetup, ServerThatNeverAnswersFailsAfterTheLastProbe) {
  build_config().ollama_origin = "http://127.0.0.1:1";
  EXPECT_EQ(run_ollama_setup(*app).error(), "Ollama failed to start within 30 seconds");
  EXPECT_EQ(rows(), (std::vector<json>{row("starting", 0, "Starting Ollama...")}));
}

}  // namespace
}  // namespace orlo::local_llm

// Missing shipped server scripts: fetched only into the shipped scripts folder, only when a
// digest is known for the name and the bytes match it; then the server starts from them.
#include "mcp/script_download.hpp"
#include "util/sha256.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "mcp/start.hpp"
#include "mcp_fixture.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "util/build_config.hpp"

namespace orlo::testing {
namespace {

namespace fs = std::filesystem;

// The bytes both tests serve as the download and hash for the pinned digests. They are a real tool
// server, so a fetched copy can also be started.
std::string fixture_text() {
  std::ifstream in(mcp_fixture("stdio_server.mjs"));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(McpScriptDownload, OnlyVerifiedScriptsAreWrittenIntoTheScriptsFolder) {
  // build_config() is shared state that the code under test reads, so the changes below are made
  // on it directly and the copy is put back at the end.
  BuildConfig saved = build_config();
  const std::string script = fixture_text();
  // The handler holds `script` by reference, so `script` is declared first and outlives the
  // server.
  HttpServer release([&](const HttpRequest& req) {
    if (req.target == "/mcp/good.mjs" || req.target == "/mcp/tampered.mjs")
      return HttpResponse{200, script, "text/javascript"};
    return HttpResponse{404, "", "text/plain"};
  });
  build_config().mcp_script_release_base = release.origin() + "/mcp";
  // The digest for tampered.mjs covers one extra space, so the served bytes cannot match it.
  // gone.mjs is listed so that its request is made and meets the 404; unknown.mjs is left out.
  build_config().mcp_script_digests = {{"good.mjs", sha256_hex(script)},
                                       {"tampered.mjs", sha256_hex(script + " ")},
                                       {"gone.mjs", sha256_hex("")}};
  TempDir dir;
  const fs::path scripts = dir.path() / "mcp-servers";
  // The test never creates this folder, so a successful download has to make it and any subfolder.
  const std::vector<fs::path> dirs = {scripts};

  struct Case {
    fs::path path;
    std::string error;  // empty: downloaded
  };
  // The fourth path begins with the scripts folder but leaves it through "..", and is refused
  // although good.mjs has a digest. The last shows that the file name alone picks digest and URL:
  // good/good.mjs is fetched as /mcp/good.mjs.
  const std::vector<Case> cases = {
      {scripts / "tampered.mjs", "Integrity check failed for MCP server script 'tampered.mjs'"},
      {scripts / "unknown.mjs",
       "Not available in this build: its script 'unknown.mjs' is not installed, and this build pins no digest to check a downloaded copy against"},
      {scripts / "gone.mjs", "Download failed: HTTP 404 Not Found"},
      {scripts / ".." / "good.mjs", "MCP server script '" + (scripts / ".." / "good.mjs").string() +
                                        "' is missing and lies outside the shipped scripts folder"},
      {scripts / "good" / "good.mjs", ""},
  };
  for (const Case& c : cases) {
    Status s = mcp::download_missing_script(c.path, dirs);
    EXPECT_EQ(s ? std::string() : s.error(), c.error) << c.path;
    EXPECT_EQ(fs::exists(c.path), c.error.empty()) << c.path;
  }
  // The three are tampered, gone and good. Count before the start below, which fetches good.mjs
  // again.
  EXPECT_EQ(release.requests().size(), 3u) << "refused names are never fetched";

  // A server whose script is missing starts once it has been fetched.
  auto config = node_server("fetched", {(scripts / "again" / "good.mjs").string(), "plain"});
  auto started = mcp::start_mcp_server(config, dirs);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)->tools().size(), 2u);
  (*started)->stop();
  build_config() = saved;
}

TEST(McpScriptDownload, ASteadyDownloadTakesItsTimeAndATrickleIsGivenUp) {
  // The whole-exchange bound of other requests is far shorter here than the download takes.
  BuildConfig saved = build_config();
  const std::string script = fixture_text();
  build_config().http_timeout = std::chrono::milliseconds(300);
  // Longer than the 250 ms pause between pieces, so no single gap counts as idle.
  build_config().mcp_script_download_idle_timeout = std::chrono::seconds(1);
  HttpServer release([&](const HttpRequest&) {
    HttpResponse r{200, "", "text/javascript"};
    r.stream = [&](const std::function<bool(std::string_view)>& write) {
      // Eight pieces a quarter of a second apart: two seconds in all.
      const std::size_t piece = script.size() / 8 + 1;
      for (std::size_t at = 0; at < script.size(); at += piece) {
        if (!write(std::string_view(script).substr(at, piece))) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
    };
    return r;
  });
  build_config().mcp_script_release_base = release.origin() + "/mcp";
  build_config().mcp_script_digests = {{"slow.mjs", sha256_hex(script)}};
  TempDir dir;
  const std::vector<fs::path> dirs = {dir.path()};
  struct Case {
    std::size_t min_rate;
    std::string error;  // empty: downloaded
  };
  for (const Case& c : {Case{16, ""}, Case{10'000'000, "Download failed: the server sent fewer than 10000000 bytes a second"}}) {
    build_config().download_min_rate = c.min_rate;
    // The first case leaves the file behind, which would fail the second case's check that nothing
    // was written.
    fs::remove(dir.path() / "slow.mjs");
    Status s = mcp::download_missing_script(dir.path() / "slow.mjs", dirs);
    const std::string got = s ? std::string() : s.error();
    // Only the beginning is compared, as the message may go on. An empty expected error matches
    // any text, so the file check below decides that case.
    EXPECT_EQ(got.substr(0, c.error.size()), c.error) << got;
    EXPECT_EQ(fs::exists(dir.path() / "slow.mjs"), c.error.empty());
  }
  build_config() = saved;
}

}  // namespace
}  // namespace orlo::testing

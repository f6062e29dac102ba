// Missing shipped server scripts: fetched only into the shipped scripts folder, only when a
// digest is known for the name and the bytes match it; then the server starts from them.
#include "mcp/script_download.hpp"
#include "util/sha256.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "mcp/start.hpp"
#include "mcp_fixture.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "util/build_config.hpp"

namespace orlo::testing {
namespace {

namespace fs = std::filesystem;

std::string fixture_text() {
  std::ifstream in(mcp_fixture("stdio_server.mjs"));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(McpScriptDownload, OnlyVerifiedScriptsAreWrittenIntoTheScriptsFolder) {
  BuildConfig saved = build_config();
  const std::string script = fixture_text();
  HttpServer release([&](const HttpRequest& req) {
    if (req.target == "/mcp/good.mjs" || req.target == "/mcp/tampered.mjs")
      return HttpResponse{200, script, "text/javascript"};
    return HttpResponse{404, "", "text/plain"};
  });
  build_config().mcp_script_release_base = release.origin() + "/mcp";
  build_config().mcp_script_digests = {{"good.mjs", sha256_hex(script)},
                                       {"tampered.mjs", sha256_hex(script + " ")},
                                       {"gone.mjs", sha256_hex("")}};
  TempDir dir;
  const fs::path scripts = dir.path() / "mcp-servers";
  const std::vector<fs::path> dirs = {scripts};

  struct Case {
    fs::path path;
    std::string error;  // empty: downloaded
  };
  const std::vector<Case> cases = {
      {scripts / "tampered.mjs", "Integrity check failed for MCP server script 'tampered.mjs'"},
      {scripts / "unknown.mjs", "No integrity data for MCP server script 'unknown.mjs'"},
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
  EXPECT_EQ(release.requests().size(), 3u) << "refused names are never fetched";

  // A server whose script is missing starts once it has been fetched.
  auto config = node_server("fetched", {(scripts / "again" / "good.mjs").string(), "plain"});
  auto started = mcp::start_mcp_server(config, dirs);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)->tools().size(), 2u);
  (*started)->stop();
  build_config() = saved;
}

}  // namespace
}  // namespace orlo::testing

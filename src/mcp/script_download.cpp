/*
 * Decides whether a missing server script may be fetched, and fetches it.
 * missing_script_unavailable only predicts a refusal, without touching the network, while
 * download_missing_script does the work; both rest on the same folder test, digest table and
 * refusal text, so they must change together. A download passes the folder test and the digest
 * lookup before any request, and the hash check before the script is written.
 */
#include "mcp/script_download.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "util/log.hpp"
#include "shell/store.hpp"
#include "util/build_config.hpp"
#include "util/http.hpp"
#include "util/replace_file.hpp"
#include "util/sha256.hpp"

namespace orlo::mcp {

namespace fs = std::filesystem;

namespace {

// Compares resolved paths, not their text; weakly_canonical accepts a path whose last parts do not
// exist yet. Against "/a/scripts", "/a/scripts/x.mjs" gives "x.mjs" and passes, "/a/other/x.mjs"
// gives "../other/x.mjs" and fails, and the folder itself gives "." and fails. A path that cannot
// be resolved counts as outside.
bool inside(const fs::path& path, const fs::path& dir) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return false;
  fs::path d = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  if (ec) return false;
  fs::path rel = p.lexically_relative(d);
  return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

// Any stat failure counts as missing, an unreadable parent folder included; a relative argument is
// looked up from the working directory.
bool missing(const std::string& arg) {
  struct stat st;
  return arg.size() >= 4 && arg.ends_with(".mjs") && ::stat(arg.c_str(), &st) != 0;
}

std::string not_in_this_build(const std::string& file_name) {
  return "Not available in this build: its script '" + file_name +
         "' is not installed, and this build pins no digest to check a downloaded copy against";
}

}  // namespace

std::optional<std::string> missing_script_unavailable(const std::vector<std::string>& args,
                                                      const std::vector<fs::path>& script_dirs) {
  const auto& digests = build_config().mcp_script_digests;
  for (const std::string& a : args) {
    if (!missing(a)) continue;
    const fs::path path(a);
    const bool shipped = std::any_of(script_dirs.begin(), script_dirs.end(), [&](const fs::path& d) { return inside(path, d); });
    // A missing script outside the folders is passed over here, so an empty result does not
    // promise that the start succeeds.
    if (shipped && !digests.contains(path.filename().string())) return not_in_this_build(path.filename().string());
  }
  return std::nullopt;
}

Status download_missing_script(const fs::path& path, const std::vector<fs::path>& script_dirs) {
  std::string file_name = path.filename().string();
  bool allowed = false;
  for (const auto& dir : script_dirs) allowed = allowed || inside(path, dir);
  // An empty folder list refuses every path.
  if (!allowed)
    return fail("MCP server script '" + path.string() + "' is missing and lies outside the shipped scripts folder");
  const auto& digests = build_config().mcp_script_digests;
  auto digest = digests.find(file_name);
  if (digest == digests.end()) return fail(not_in_this_build(file_name));

  std::string url = build_config().mcp_script_release_base + "/" + file_name;
  logger("mcp")->info("MCP server not found locally, downloading: {}", url);
  // A bare file name has no parent to create.
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail("Failed to create dir: " + ec.message());
  }
  http::Request req;
  req.url = url;
  req.follow_redirects = true;  // no credential: the pinned digest vouches for what arrives
  // No bound on the whole exchange: a slow but steady host finishes; a stalled or trickling
  // one is given up.
  req.idle_timeout = build_config().mcp_script_download_idle_timeout;
  req.min_rate = build_config().download_min_rate;
  auto answer = http::send(req);
  if (!answer) return fail("Download failed: " + answer.error());
  if (!answer->success()) return fail("Download failed: HTTP " + answer->status_text());
  // Compared as text, so a pinned digest must be written in the letter case sha256_hex produces. A
  // mismatch returns before replace_file, leaving `path` untouched.
  if (sha256_hex(answer->body) != digest->second)
    return fail("Integrity check failed for MCP server script '" + file_name + "'");
  if (Status s = replace_file(path, answer->body, 0644); !s)
    return fail("Failed to write MCP server: " + s.error());
  logger("mcp")->info("Downloaded MCP server: {} ({} bytes)", file_name, answer->body.size());
  return {};
}

}  // namespace orlo::mcp

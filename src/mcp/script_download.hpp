#pragma once
// Shipped server scripts that are missing on disk are fetched from the release host, but
// only into the shipped scripts folder and only when their bytes match the digest the
// program carries for that file name.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace orlo::mcp {

// Fetches the script at `path` (which does not exist) by its file name. Refused when `path`
// lies outside every folder of `script_dirs` (symlinks resolved) or when no digest is known
// for the name; a body that does not match is not written.
Status download_missing_script(const std::filesystem::path& path,
                               const std::vector<std::filesystem::path>& script_dirs);

// Why a server started with `args` cannot run in this build, or nothing: one of its scripts
// (an argument ending in `.mjs`) is not on disk, lies in the shipped scripts folder, and the
// build pins no digest for its file name, so it can never be fetched. Said in the words a
// start of it fails with.
std::optional<std::string> missing_script_unavailable(const std::vector<std::string>& args,
                                                      const std::vector<std::filesystem::path>& script_dirs);

}  // namespace orlo::mcp

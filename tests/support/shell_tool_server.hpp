#pragma once
// A tool server written in shell. A script whose `#!` line names a shell is refused as a command
// server, so the script is started by a node launcher that runs it with /bin/sh as its child,
// hands it its standard streams and closes its own copies: what the tests look at (the script's
// pid, its traps, what it puts in the background, a stream it closes, its exit) is the script's
// own.
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace orlo::testing {

// The launcher of `script`, beside it (`<script>.launch`), executable.
inline std::filesystem::path shell_tool_server(const std::filesystem::path& script) {
  const std::filesystem::path launcher = script.string() + ".launch";
  std::ofstream(launcher) << "#!/usr/bin/env node\n"
                          << "const child = require('child_process').spawn('/bin/sh', ["
                          << nlohmann::json(script.string()).dump() << "], { stdio: 'inherit' })\n"
                          << "for (const fd of [0, 1, 2]) require('fs').closeSync(fd)\n"
                          << "child.on('exit', (code) => process.exit(code ?? 1))\n";
  std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
  return launcher;
}

}  // namespace orlo::testing

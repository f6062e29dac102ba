#pragma once
// Decoding of a command's arguments by their camelCase keys (util/args.hpp), named by the
// invocation's command: "invalid args `{key}` for command `{command}`: {detail}".
#include <optional>
#include <string_view>
#include <vector>

#include "shell/ipc.hpp"
#include "util/args.hpp"

namespace orlo::core {

using json = nlohmann::json;

// A required argument: missing, null or of the wrong type is an error.
template <class T>
Result<T> arg(const shell::Invocation& inv, std::string_view key) {
  return args::required<T>(inv.args, inv.command, key);
}

// An optional argument: absent or null gives nothing.
template <class T>
Result<std::optional<T>> opt_arg(const shell::Invocation& inv, std::string_view key) {
  return args::optional<T>(inv.args, inv.command, key);
}

}  // namespace orlo::core

#pragma once
// The executor of the fifteen built-in `orlo_` tools that every model loop offers: files,
// directories, shell commands and workspaces on the user's machine, and the plan, background
// task and skill-pack tools.
#include <nlohmann/json.hpp>
#include <string_view>

#include "chat/turn.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::tools {

// The tool's result text or error text; nothing when no built-in tool has that name (compared
// byte for byte). Blocks its thread while a file, command or settings operation runs; a
// cancelled `cancel` ends a running command.
chat::BuiltinAnswer execute_builtin_tool(shell::App& app, std::string_view tool_name, std::string_view conversation_id,
                                         const nlohmann::json& input,
                                         const std::shared_ptr<http::CancelToken>& cancel = nullptr);

}  // namespace orlo::tools

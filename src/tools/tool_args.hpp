#pragma once
// How the built-in tools read their arguments: members are looked up only in a JSON object;
// a text argument is a member that is a JSON string, anything else reads as the default.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "chat/turn.hpp"
#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::tools {

inline std::string text_arg(const nlohmann::json& input, const char* key, std::string fallback = {}) {
  if (!input.is_object()) return fallback;
  auto it = input.find(key);
  return it != input.end() && it->is_string() ? it->get<std::string>() : fallback;
}

inline const nlohmann::json* member_arg(const nlohmann::json& input, const char* key) {
  if (!input.is_object()) return nullptr;
  auto it = input.find(key);
  return it == input.end() ? nullptr : &*it;
}

using ToolResult = Result<std::string>;

// The machine tools.
ToolResult read_file(const nlohmann::json& input);
ToolResult write_file(const nlohmann::json& input);
ToolResult list_directory(const nlohmann::json& input);
ToolResult run_command(const nlohmann::json& input, const std::shared_ptr<http::CancelToken>& cancel);
ToolResult create_workspace(shell::App& app, const nlohmann::json& input);

// The plan, task and skill tools.
ToolResult create_plan(shell::App& app, std::string_view conversation_id, const nlohmann::json& input);
ToolResult update_plan_step(shell::App& app, std::string_view conversation_id, const nlohmann::json& input);
ToolResult get_plan(shell::App& app, std::string_view conversation_id);
ToolResult background_task(shell::App& app, const nlohmann::json& input);
ToolResult update_task_progress(shell::App& app, std::string_view conversation_id, const nlohmann::json& input);
ToolResult create_skill_pack(shell::App& app, const nlohmann::json& input);
ToolResult add_skill_context(shell::App& app, const nlohmann::json& input);
ToolResult add_skill_procedure(shell::App& app, const nlohmann::json& input);
ToolResult add_skill_command(shell::App& app, const nlohmann::json& input);
ToolResult load_skill_pack(shell::App& app, const nlohmann::json& input);

}  // namespace orlo::tools

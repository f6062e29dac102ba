/*
 * Routes a model's tool call to the function behind its name through a chain of exact comparisons,
 * and returns that function's answer unchanged. Each function is handed only what its call shows:
 * the file tools take just the input, while the plan tools also take the application and the
 * conversation id.
 */
#include "tools/builtin_tools.hpp"

#include "tools/tool_args.hpp"

namespace orlo::tools {

chat::BuiltinAnswer execute_builtin_tool(shell::App& app, std::string_view tool_name, std::string_view conversation_id,
                                         const nlohmann::json& input,
                                         const std::shared_ptr<http::CancelToken>& cancel) {
  if (tool_name == "orlo_read_file") return read_file(input);
  if (tool_name == "orlo_write_file") return write_file(input);
  if (tool_name == "orlo_list_directory") return list_directory(input);
  // The only call that is given the cancel token.
  if (tool_name == "orlo_run_command") return run_command(input, cancel);
  if (tool_name == "orlo_create_workspace") return create_workspace(app, input);
  if (tool_name == "orlo_create_plan") return create_plan(app, conversation_id, input);
  if (tool_name == "orlo_update_plan_step") return update_plan_step(app, conversation_id, input);
  if (tool_name == "orlo_get_plan") return get_plan(app, conversation_id);
  if (tool_name == "orlo_background_task") return background_task(app, input);
  // The function of this namespace, not the task manager's of the same name: it takes a
  // conversation id and the raw input.
  if (tool_name == "orlo_update_task_progress") return update_task_progress(app, conversation_id, input);
  if (tool_name == "orlo_create_skill_pack") return create_skill_pack(app, input);
  if (tool_name == "orlo_add_skill_context") return add_skill_context(app, input);
  if (tool_name == "orlo_add_skill_procedure") return add_skill_procedure(app, input);
  if (tool_name == "orlo_add_skill_command") return add_skill_command(app, input);
  if (tool_name == "orlo_load_skill_pack") return load_skill_pack(app, input);
  // A new tool needs its own line above, or its calls end here as unknown.
  return std::nullopt;
}

}  // namespace orlo::tools

// The command table: every command the page can call, its mode and its handler. Inline
// commands answer on the main thread; task commands run on the asynchronous run time.
#include "account/commands.hpp"
#include "chat/commands.hpp"
#include "core/command.hpp"
#include "core/commands.hpp"
#include "db/commands.hpp"
#include "mcp/commands.hpp"
#include "skills/commands.hpp"

namespace orlo::core {

namespace {

constexpr CommandRow kCommands[] = {
    // Application core
    {"is_admin_build", Mode::Inline, cmd_is_admin_build},
    // Local database and settings
    {"load_orlo_settings", Mode::Task, db::cmd_load_orlo_settings},
    {"save_orlo_settings", Mode::Task, db::cmd_save_orlo_settings},
    {"slack_oauth_exchange", Mode::Task, db::cmd_slack_oauth_exchange},
    {"write_google_credentials", Mode::Task, db::cmd_write_google_credentials},
    {"write_microsoft_credentials", Mode::Task, db::cmd_write_microsoft_credentials},
    // Chat orchestration
    {"classify_message", Mode::Inline, chat::cmd_classify_message},
    {"push_interrupt", Mode::Task, chat::cmd_push_interrupt},
    {"get_plan", Mode::Task, chat::cmd_get_plan},
    {"approve_action", Mode::Task, chat::cmd_approve_action},
    {"reject_action", Mode::Task, chat::cmd_reject_action},
    // MCP tool servers
    {"mcp_sync_enabled", Mode::Task, mcp::cmd_mcp_sync_enabled},
    {"mcp_start_server", Mode::Task, mcp::cmd_mcp_start_server},
    {"mcp_stop_server", Mode::Task, mcp::cmd_mcp_stop_server},
    {"mcp_get_status", Mode::Task, mcp::cmd_mcp_get_status},
    {"mcp_list_tools", Mode::Task, mcp::cmd_mcp_list_tools},
    {"mcp_call_tool", Mode::Task, mcp::cmd_mcp_call_tool},
    {"get_product_actions", Mode::Task, mcp::cmd_get_product_actions},
    {"mcp_store_credential", Mode::Task, mcp::cmd_mcp_store_credential},
    {"mcp_delete_credential", Mode::Task, mcp::cmd_mcp_delete_credential},
    {"mcp_delete_server_credentials", Mode::Task, mcp::cmd_mcp_delete_server_credentials},
    {"mcp_check_credentials", Mode::Task, mcp::cmd_mcp_check_credentials},
    // Account, sync and telemetry
    {"send_frontend_error", Mode::Task, account::cmd_send_frontend_error},
    // Skill packs
    {"skill_list_packs", Mode::Task, skills::cmd_skill_list_packs},
    {"skill_get_pack", Mode::Task, skills::cmd_skill_get_pack},
    {"skill_create_pack", Mode::Task, skills::cmd_skill_create_pack},
    {"skill_load_pack", Mode::Task, skills::cmd_skill_load_pack},
    {"skill_add_procedure", Mode::Task, skills::cmd_skill_add_procedure},
    {"skill_add_command", Mode::Task, skills::cmd_skill_add_command},
    {"skill_add_context", Mode::Task, skills::cmd_skill_add_context},
    {"skill_update_index", Mode::Task, skills::cmd_skill_update_index},
    {"skill_delete_pack", Mode::Task, skills::cmd_skill_delete_pack},
    {"skill_export_pack", Mode::Task, skills::cmd_skill_export_pack},
    {"skill_import_pack", Mode::Task, skills::cmd_skill_import_pack},
    {"skill_import_directory", Mode::Task, skills::cmd_skill_import_directory},
    {"skill_preview_pack", Mode::Task, skills::cmd_skill_preview_pack},
    {"skill_set_loaded_packs", Mode::Task, skills::cmd_skill_set_loaded_packs},
    {"skill_get_loaded_packs", Mode::Task, skills::cmd_skill_get_loaded_packs},
};

}  // namespace

std::span<const CommandRow> command_table() { return kCommands; }

}  // namespace orlo::core

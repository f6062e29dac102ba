// The command table: every command the page can call, its mode and its handler. Inline
// commands answer on the main thread; task commands run on the asynchronous run time.
#include "account/commands.hpp"
#include "automations/commands.hpp"
#include "chat/commands.hpp"
#include "core/command.hpp"
#include "core/commands.hpp"
#include "db/commands.hpp"
#include "local_llm/commands.hpp"
#include "mcp/commands.hpp"
#include "skills/commands.hpp"
#include "webhooks/commands.hpp"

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
    // Local model engines
    {"chat_local", Mode::Task, local_llm::cmd_chat_local},
    {"chat_cli", Mode::Task, local_llm::cmd_chat_cli},
    {"clear_cli_session", Mode::Inline, local_llm::cmd_clear_cli_session},
    {"cleanup_transcript", Mode::Task, local_llm::cmd_cleanup_transcript},
    {"get_ollama_status", Mode::Task, local_llm::cmd_get_ollama_status},
    {"list_ollama_models", Mode::Task, local_llm::cmd_list_ollama_models},
    {"set_ollama_model", Mode::Task, local_llm::cmd_set_ollama_model},
    {"setup_ollama", Mode::Task, local_llm::cmd_setup_ollama},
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
    {"auth_login", Mode::Task, account::cmd_auth_login},
    {"auth_verify_otp", Mode::Task, account::cmd_auth_verify_otp},
    {"auth_resend_otp", Mode::Task, account::cmd_auth_resend_otp},
    {"auth_get_state", Mode::Task, account::cmd_auth_get_state},
    {"validate_auth", Mode::Task, account::cmd_validate_auth},
    {"auth_set_base_url", Mode::Task, account::cmd_auth_set_base_url},
    {"auth_logout", Mode::Task, account::cmd_auth_logout},
    {"sync_now", Mode::Task, account::cmd_sync_now},
    {"sync_product", Mode::Task, account::cmd_sync_product},
    {"get_sync_status", Mode::Task, account::cmd_get_sync_status},
    {"set_sync_mode", Mode::Task, account::cmd_set_sync_mode},
    {"send_frontend_error", Mode::Task, account::cmd_send_frontend_error},
    {"send_feedback", Mode::Task, account::cmd_send_feedback},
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
    // Automations
    {"get_automations", Mode::Task, automations::cmd_get_automations},
    {"create_automation", Mode::Task, automations::cmd_create_automation},
    {"update_automation", Mode::Task, automations::cmd_update_automation},
    {"toggle_automation", Mode::Task, automations::cmd_toggle_automation},
    {"delete_automation", Mode::Task, automations::cmd_delete_automation},
    {"run_automation", Mode::Task, automations::cmd_run_automation},
    {"get_automation_runs", Mode::Task, automations::cmd_get_automation_runs},
    {"list_custom_automations", Mode::Task, automations::cmd_list_custom_automations},
    {"save_custom_automation", Mode::Task, automations::cmd_save_custom_automation},
    {"delete_custom_automation", Mode::Task, automations::cmd_delete_custom_automation},
    {"get_custom_automation_path", Mode::Task, automations::cmd_get_custom_automation_path},
    // Webhooks
    {"webhook_list", Mode::Task, webhooks::cmd_webhook_list},
    {"webhook_create", Mode::Task, webhooks::cmd_webhook_create},
    {"webhook_update", Mode::Task, webhooks::cmd_webhook_update},
    {"webhook_delete", Mode::Task, webhooks::cmd_webhook_delete},
    {"webhook_toggle", Mode::Task, webhooks::cmd_webhook_toggle},
    {"webhook_test", Mode::Task, webhooks::cmd_webhook_test},
    {"webhook_deliveries", Mode::Task, webhooks::cmd_webhook_deliveries},
    {"webhook_events", Mode::Task, webhooks::cmd_webhook_events},
    {"webhook_start_listener", Mode::Task, webhooks::cmd_webhook_start_listener},
    {"webhook_stop_listener", Mode::Task, webhooks::cmd_webhook_stop_listener},
    {"webhook_listener_status", Mode::Task, webhooks::cmd_webhook_listener_status},
};

}  // namespace

std::span<const CommandRow> command_table() { return kCommands; }

}  // namespace orlo::core

// The command table: every command the page can call, its mode and its handler. Inline
// commands answer on the main thread; task commands run on the asynchronous run time.
#include "account/commands.hpp"
#include "chat/commands.hpp"
#include "cloud/commands.hpp"
#include "core/command.hpp"
#include "core/commands.hpp"
#include "db/commands.hpp"
#include "jobs/commands.hpp"
#include "local_llm/commands.hpp"
#include "mcp/commands.hpp"
#include "skills/commands.hpp"
#include "tasks/commands.hpp"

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
    // Cloud model providers
    {"chat_cloud", Mode::Task, cloud::cmd_chat_cloud},
    {"get_cloud_providers", Mode::Task, cloud::cmd_get_cloud_providers},
    {"save_cloud_provider", Mode::Task, cloud::cmd_save_cloud_provider},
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
    // Background tasks and jobs
    {"list_background_tasks", Mode::Task, tasks::cmd_list_background_tasks},
    {"get_task_result", Mode::Task, tasks::cmd_get_task_result},
    {"cancel_background_task", Mode::Task, tasks::cmd_cancel_background_task},
    {"dismiss_task", Mode::Task, tasks::cmd_dismiss_task},
    {"get_pending_jobs", Mode::Task, jobs::cmd_get_pending_jobs},
    {"cancel_job", Mode::Task, jobs::cmd_cancel_job},
};

}  // namespace

std::span<const CommandRow> command_table() { return kCommands; }

}  // namespace orlo::core

// The command table: every command the page can call, its mode and its handler. Inline
// commands answer on the main thread, direct ones where the call arrives; task commands run
// on the asynchronous run time; long ones (turns, and calls that wait on a peer) on threads of
// their own.
#include "account/commands.hpp"
#include "admin/commands.hpp"
#include "automations/commands.hpp"
#include "business/commands.hpp"
#include "chat/commands.hpp"
#include "cloud/commands.hpp"
#include "core/commands.hpp"
#include "core/dispatch.hpp"
#include "db/commands.hpp"
#include "documents/commands.hpp"
#include "jobs/commands.hpp"
#include "local_llm/commands.hpp"
#include "mcp/command_check.hpp"
#include "mcp/commands.hpp"
#include "relay/commands.hpp"
#include "skills/commands.hpp"
#include "speech/commands.hpp"
#include "tasks/commands.hpp"
#include "voice/commands.hpp"
#include "webhooks/commands.hpp"
#include "workspace/commands.hpp"

namespace orlo::core {

namespace {

// Adding a command takes one row here and a handler with the matching signature; the row's name
// must be the exact text the page sends, since the dispatcher compares it byte for byte. The
// dispatcher scans from the top, so if a name stood in two rows, the upper one would answer. A
// name shorter than "git_log" (7) or longer than "relay_generate_encryption_key" (29) also needs
// the length bounds in dispatch.cpp widened, or it is never found. Sections follow subject, not
// handler namespace: save_orlo_settings sits among the database rows, but mcp handles it. The one
// Direct row, is_admin_build, can answer off the main thread.
constexpr CommandRow kCommands[] = {
    // Application core
    {"is_admin_build", Mode::Direct, cmd_is_admin_build},
    // Local database and settings
    {"load_orlo_settings", Mode::Task, db::cmd_load_orlo_settings},
    {"save_orlo_settings", Mode::Task, mcp::cmd_save_orlo_settings},
    {"slack_oauth_exchange", Mode::Task, db::cmd_slack_oauth_exchange},
    {"write_google_credentials", Mode::Task, db::cmd_write_google_credentials},
    {"write_microsoft_credentials", Mode::Task, db::cmd_write_microsoft_credentials},
    {"slack_authorize_url", Mode::Task, db::cmd_slack_authorize_url},
    {"integration_registrations", Mode::Task, db::cmd_integration_registrations},
    {"credential_store_status", Mode::Long, db::cmd_credential_store_status},
    // Chat orchestration
    {"classify_message", Mode::Inline, chat::cmd_classify_message},
    {"push_interrupt", Mode::Task, chat::cmd_push_interrupt},
    {"get_plan", Mode::Task, chat::cmd_get_plan},
    {"approve_action", Mode::Task, chat::cmd_approve_action},
    {"reject_action", Mode::Task, chat::cmd_reject_action},
    {"cancel_chat", Mode::Task, chat::cmd_cancel_chat},
    {"take_interrupts", Mode::Task, chat::cmd_take_interrupts},
    // Local model engines
    {"chat_local", Mode::Long, local_llm::cmd_chat_local},
    {"chat_cli", Mode::Long, local_llm::cmd_chat_cli},
    {"clear_cli_session", Mode::Inline, local_llm::cmd_clear_cli_session},
    {"cleanup_transcript", Mode::Task, local_llm::cmd_cleanup_transcript},
    {"get_ollama_status", Mode::Task, local_llm::cmd_get_ollama_status},
    {"list_ollama_models", Mode::Task, local_llm::cmd_list_ollama_models},
    {"set_ollama_model", Mode::Task, local_llm::cmd_set_ollama_model},
    {"setup_ollama", Mode::Long, local_llm::cmd_setup_ollama},
    // Cloud model providers
    {"chat_cloud", Mode::Long, cloud::cmd_chat_cloud},
    {"get_cloud_providers", Mode::Long, cloud::cmd_get_cloud_providers},
    {"save_cloud_provider", Mode::Task, cloud::cmd_save_cloud_provider},
    // MCP tool servers
    {"mcp_sync_enabled", Mode::Long, mcp::cmd_mcp_sync_enabled},
    {"mcp_start_server", Mode::Long, mcp::cmd_mcp_start_server},
    {"mcp_stop_server", Mode::Long, mcp::cmd_mcp_stop_server},
    {"mcp_get_status", Mode::Task, mcp::cmd_mcp_get_status},
    {"mcp_list_tools", Mode::Task, mcp::cmd_mcp_list_tools},
    {"mcp_call_tool", Mode::Task, mcp::cmd_mcp_call_tool},
    {"get_product_actions", Mode::Task, mcp::cmd_get_product_actions},
    {"mcp_store_credential", Mode::Task, mcp::cmd_mcp_store_credential},
    {"mcp_delete_credential", Mode::Task, mcp::cmd_mcp_delete_credential},
    {"mcp_delete_server_credentials", Mode::Task, mcp::cmd_mcp_delete_server_credentials},
    {"mcp_check_credentials", Mode::Task, mcp::cmd_mcp_check_credentials},
    {"mcp_check_command", Mode::Task, mcp::cmd_mcp_check_command},
    // Account, sync and telemetry
    {"auth_login", Mode::Long, account::cmd_auth_login},
    {"auth_verify_otp", Mode::Long, account::cmd_auth_verify_otp},
    {"auth_resend_otp", Mode::Long, account::cmd_auth_resend_otp},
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
    {"skill_preview_directory", Mode::Task, skills::cmd_skill_preview_directory},
    {"skill_discard_preview", Mode::Task, skills::cmd_skill_discard_preview},
    {"skill_set_loaded_packs", Mode::Task, skills::cmd_skill_set_loaded_packs},
    {"skill_get_loaded_packs", Mode::Task, skills::cmd_skill_get_loaded_packs},
    // Voice output and speaker identity
    {"tts_speak", Mode::Long, voice::cmd_tts_speak},
    {"tts_clone_voice", Mode::Long, voice::cmd_tts_clone_voice},
    {"tts_set_api_key", Mode::Task, voice::cmd_tts_set_api_key},
    {"tts_read_clip", Mode::Task, voice::cmd_tts_read_clip},
    {"voice_record_sample", Mode::Task, voice::cmd_voice_record_sample},
    {"voice_stop_recording", Mode::Task, voice::cmd_voice_stop_recording},
    {"voice_list_samples", Mode::Task, voice::cmd_voice_list_samples},
    {"voice_delete_sample", Mode::Task, voice::cmd_voice_delete_sample},
    {"voice_play_sample", Mode::Task, voice::cmd_voice_play_sample},
    {"voice_get_status", Mode::Task, voice::cmd_voice_get_status},
    {"voice_clear_profile", Mode::Task, voice::cmd_voice_clear_profile},
    {"voice_create_voiceprint", Mode::Task, voice::cmd_voice_create_voiceprint},
    {"kokoro_model_status", Mode::Task, voice::cmd_kokoro_model_status},
    {"kokoro_list_voices", Mode::Task, voice::cmd_kokoro_list_voices},
    {"kokoro_speak", Mode::Task, voice::cmd_kokoro_speak},
    {"speaker_id_status", Mode::Task, voice::cmd_speaker_id_status},
    {"verify_speaker_now", Mode::Task, voice::cmd_verify_speaker_now},
    {"create_neural_embedding", Mode::Task, voice::cmd_create_neural_embedding},
    // Device relay
    {"relay_status", Mode::Task, relay::cmd_relay_status},
    {"relay_send", Mode::Task, relay::cmd_relay_send},
    {"relay_set_encryption_key", Mode::Task, relay::cmd_relay_set_encryption_key},
    {"relay_generate_encryption_key", Mode::Task, relay::cmd_relay_generate_encryption_key},
    // Workspace and documents
    {"load_workspaces", Mode::Task, workspace::cmd_load_workspaces},
    {"save_workspaces", Mode::Task, workspace::cmd_save_workspaces},
    {"scan_workspace", Mode::Task, workspace::cmd_scan_workspace},
    {"git_log", Mode::Task, workspace::cmd_git_log},
    {"git_diff", Mode::Task, workspace::cmd_git_diff},
    {"git_status", Mode::Task, workspace::cmd_git_status},
    {"git_branches", Mode::Task, workspace::cmd_git_branches},
    {"scan_config_files", Mode::Task, workspace::cmd_scan_config_files},
    {"read_project_file", Mode::Task, workspace::cmd_read_project_file},
    {"write_project_file", Mode::Task, workspace::cmd_write_project_file},
    {"generate_document", Mode::Task, documents::cmd_generate_document},
    {"detect_apps", Mode::Task, documents::cmd_detect_apps},
    {"open_in_app", Mode::Task, documents::cmd_open_in_app},
    // Speech recognition and model downloads
    {"speech_start", Mode::Task, speech::cmd_speech_start},
    {"speech_stop", Mode::Task, speech::cmd_speech_stop},
    {"speech_restart", Mode::Task, speech::cmd_speech_restart},
    {"get_speech_capabilities", Mode::Inline, speech::cmd_get_speech_capabilities},
    {"speech_start_capture", Mode::Inline, speech::cmd_speech_start_capture},
    {"speech_stop_capture", Mode::Inline, speech::cmd_speech_stop_capture},
    {"speech_transcribe_capture", Mode::Inline, speech::cmd_speech_transcribe_capture},
    {"check_models_status", Mode::Task, speech::cmd_check_models_status},
    {"download_models", Mode::Long, speech::cmd_download_models},
    {"get_models_dir", Mode::Task, speech::cmd_get_models_dir},
    // Business data and leads
    {"get_clients", Mode::Task, business::cmd_get_clients},
    {"get_client_summary", Mode::Task, business::cmd_get_client_summary},
    {"get_insights", Mode::Task, business::cmd_get_insights},
    {"get_activity_feed", Mode::Task, business::cmd_get_activity_feed},
    {"get_product_report", Mode::Task, business::cmd_get_product_report},
    {"compare_clients", Mode::Task, business::cmd_compare_clients},
    {"set_active_client", Mode::Task, business::cmd_set_active_client},
    {"get_leads", Mode::Task, business::cmd_get_leads},
    {"create_lead", Mode::Task, business::cmd_create_lead},
    {"update_lead_status", Mode::Task, business::cmd_update_lead_status},
    // Administration console
    {"admin_get_api_url", Mode::Task, admin::cmd_admin_get_api_url},
    {"admin_set_api_url", Mode::Task, admin::cmd_admin_set_api_url},
    {"admin_set_api_key", Mode::Task, admin::cmd_admin_set_api_key},
    {"admin_sync_now", Mode::Task, admin::cmd_admin_sync_now},
    {"admin_get_sync_status", Mode::Task, admin::cmd_admin_get_sync_status},
    {"admin_get_cached", Mode::Task, admin::cmd_admin_get_cached},
    {"admin_get_cached_batch", Mode::Task, admin::cmd_admin_get_cached_batch},
    {"admin_refresh_intelligence", Mode::Task, admin::cmd_admin_refresh_intelligence},
    {"admin_delete_conversation", Mode::Task, admin::cmd_admin_delete_conversation},
    {"admin_search_memories", Mode::Task, admin::cmd_admin_search_memories},
    {"admin_delete_memory", Mode::Task, admin::cmd_admin_delete_memory},
    {"admin_add_memory", Mode::Task, admin::cmd_admin_add_memory},
    {"admin_check_service", Mode::Task, admin::cmd_admin_check_service},
    {"admin_execute_tool", Mode::Task, admin::cmd_admin_execute_tool},
    // Automations
    {"get_automations", Mode::Task, automations::cmd_get_automations},
    {"create_automation", Mode::Task, automations::cmd_create_automation},
    {"update_automation", Mode::Task, automations::cmd_update_automation},
    {"toggle_automation", Mode::Task, automations::cmd_toggle_automation},
    {"delete_automation", Mode::Task, automations::cmd_delete_automation},
    {"run_automation", Mode::Long, automations::cmd_run_automation},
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
    // Background tasks and jobs
    {"list_background_tasks", Mode::Task, tasks::cmd_list_background_tasks},
    {"get_task_result", Mode::Task, tasks::cmd_get_task_result},
    {"cancel_background_task", Mode::Task, tasks::cmd_cancel_background_task},
    {"dismiss_task", Mode::Task, tasks::cmd_dismiss_task},
    {"get_pending_jobs", Mode::Task, jobs::cmd_get_pending_jobs},
    {"cancel_job", Mode::Task, jobs::cmd_cancel_job},
};

}  // namespace

// Gives a view of the array itself, with the length taken from its type, so a new row is counted
// without another edit. The array is constant and lives as long as the program: threads may read
// it without a lock, and the dispatcher can hand a row's address to a task or thread that runs
// after the call which found it has returned.
std::span<const CommandRow> command_table() { return kCommands; }

}  // namespace orlo::core

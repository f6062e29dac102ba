// The command table: every command the page can call, its mode and its handler. Inline
// commands answer on the main thread; task commands run on the asynchronous run time.
#include "account/commands.hpp"
#include "core/command.hpp"
#include "core/commands.hpp"
#include "db/commands.hpp"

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
};

}  // namespace

std::span<const CommandRow> command_table() { return kCommands; }

}  // namespace orlo::core

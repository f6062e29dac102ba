/*
 * Declares handlers that share one signature, taking the invocation and returning an answer or an
 * error, so that they can be called alike.
 */
#pragma once
// Commands of the account, sync and telemetry subsystem.
#include "dispatch/command.hpp"

namespace orlo::account {

Result<core::Answer> cmd_auth_login(shell::Invocation& inv);
Result<core::Answer> cmd_auth_verify_otp(shell::Invocation& inv);
Result<core::Answer> cmd_auth_resend_otp(shell::Invocation& inv);
Result<core::Answer> cmd_auth_get_state(shell::Invocation& inv);
Result<core::Answer> cmd_validate_auth(shell::Invocation& inv);
Result<core::Answer> cmd_auth_set_base_url(shell::Invocation& inv);
Result<core::Answer> cmd_auth_logout(shell::Invocation& inv);
// Returns before the sync is over; the reply is sent by the completion callback, so a returned
// Answer does not mean the data is fresh.
Result<core::Answer> cmd_sync_now(shell::Invocation& inv);
Result<core::Answer> cmd_sync_product(shell::Invocation& inv);
Result<core::Answer> cmd_get_sync_status(shell::Invocation& inv);
Result<core::Answer> cmd_set_sync_mode(shell::Invocation& inv);
Result<core::Answer> cmd_send_frontend_error(shell::Invocation& inv);
Result<core::Answer> cmd_send_feedback(shell::Invocation& inv);

}  // namespace orlo::account

#pragma once
// The webhook commands of the page: the registry, the delivery log, the test delivery and the
// local listener.
#include "dispatch/command.hpp"

namespace orlo::webhooks {

Result<core::Answer> cmd_webhook_list(shell::Invocation& inv);
Result<core::Answer> cmd_webhook_create(shell::Invocation& inv);
Result<core::Answer> cmd_webhook_update(shell::Invocation& inv);
Result<core::Answer> cmd_webhook_delete(shell::Invocation& inv);
Result<core::Answer> cmd_webhook_toggle(shell::Invocation& inv);
Result<core::Answer> cmd_webhook_deliveries(shell::Invocation& inv);
Result<core::Answer> cmd_webhook_events(shell::Invocation& inv);
Result<core::Answer> cmd_webhook_test(shell::Invocation& inv);
Result<core::Answer> cmd_webhook_start_listener(shell::Invocation& inv);
Result<core::Answer> cmd_webhook_stop_listener(shell::Invocation& inv);
Result<core::Answer> cmd_webhook_listener_status(shell::Invocation& inv);

}  // namespace orlo::webhooks

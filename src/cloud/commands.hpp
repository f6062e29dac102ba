#pragma once
// Commands of the cloud providers: the settings page's provider list and save, and the cloud
// chat of one message.
#include "dispatch/command.hpp"

namespace orlo::cloud {

Result<core::Answer> cmd_get_cloud_providers(shell::Invocation& inv);
Result<core::Answer> cmd_save_cloud_provider(shell::Invocation& inv);
Result<core::Answer> cmd_chat_cloud(shell::Invocation& inv);

}  // namespace orlo::cloud

#pragma once
// Commands of the administration console: its addresses and key, the sync and the cache it
// fills, and the actions on the administration API and the intelligence service.
#include "dispatch/command.hpp"

namespace orlo::admin {

Result<core::Answer> cmd_admin_get_api_url(shell::Invocation& inv);
Result<core::Answer> cmd_admin_set_api_url(shell::Invocation& inv);
Result<core::Answer> cmd_admin_set_api_key(shell::Invocation& inv);
Result<core::Answer> cmd_admin_sync_now(shell::Invocation& inv);
Result<core::Answer> cmd_admin_get_sync_status(shell::Invocation& inv);
Result<core::Answer> cmd_admin_get_cached(shell::Invocation& inv);
Result<core::Answer> cmd_admin_get_cached_batch(shell::Invocation& inv);
Result<core::Answer> cmd_admin_refresh_intelligence(shell::Invocation& inv);
Result<core::Answer> cmd_admin_delete_conversation(shell::Invocation& inv);
Result<core::Answer> cmd_admin_search_memories(shell::Invocation& inv);
Result<core::Answer> cmd_admin_delete_memory(shell::Invocation& inv);
Result<core::Answer> cmd_admin_add_memory(shell::Invocation& inv);
Result<core::Answer> cmd_admin_check_service(shell::Invocation& inv);
Result<core::Answer> cmd_admin_execute_tool(shell::Invocation& inv);

}  // namespace orlo::admin

#pragma once
// The secrets of configured tool servers, one credential-store entry per server and key.
#include <string>
#include <string_view>

namespace orlo::mcp {

// "mcp.{server}.{key}". A "." or "%" inside the server id or the key is written as "%2E" or
// "%25", so two different pairs never share an entry; names without them are unchanged.
std::string credential_entry_name(std::string_view server_id, std::string_view key);

// Deletes the entry of that server and key; every failure is ignored.
void delete_mcp_credential(std::string_view server_id, std::string_view key);

}  // namespace orlo::mcp

#pragma once
// The secrets of configured tool servers, one credential-store entry per server and key (the
// tool servers and the integration commands both write them, so the names live here).
#include <string>
#include <string_view>

namespace orlo::db {

// "mcp.{server}.{key}". A "." or "%" inside the server id or the key is written as "%2E" or
// "%25", so two different pairs never share an entry; names without them are unchanged.
std::string mcp_credential_name(std::string_view server_id, std::string_view key);

// Deletes the entry of that server and key; every failure is ignored.
void delete_mcp_credential(std::string_view server_id, std::string_view key);

}  // namespace orlo::db

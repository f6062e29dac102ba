/*
 * Builds the one entry name that a server id and key map to, and deletes the stored entry through
 * that same name.
 */
#include "db/mcp_credentials.hpp"

#include "db/keystore.hpp"

namespace orlo::db {

namespace {

std::string escaped(std::string_view part) {
  std::string out;
  for (char c : part) {
    if (c == '.')
      out += "%2E";
    else if (c == '%')
      out += "%25";
    else
      out += c;
  }
  return out;
}

}  // namespace

// Server "a.b" with key "c" gives "mcp.a%2Eb.c", while server "a" with key "b.c" gives
// "mcp.a.b%2Ec".
std::string mcp_credential_name(std::string_view server_id, std::string_view key) {
  return "mcp." + escaped(server_id) + "." + escaped(key);
}

void delete_mcp_credential(std::string_view server_id, std::string_view key) {
  keystore_delete(mcp_credential_name(server_id, key));
}

}  // namespace orlo::db

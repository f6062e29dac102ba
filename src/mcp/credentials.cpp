/*
 * Builds the escaped store name of a server's secret and deletes the entry through that same name.
 */
#include "mcp/credentials.hpp"

#include "db/keystore.hpp"

namespace orlo::mcp {

namespace {

// "%" is escaped too, so "a.b" becomes "a%2Eb" while a literal "a%2Eb" becomes "a%252Eb".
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

std::string credential_entry_name(std::string_view server_id, std::string_view key) {
  return "mcp." + escaped(server_id) + "." + escaped(key);
}

void delete_mcp_credential(std::string_view server_id, std::string_view key) {
  db::keystore_delete(credential_entry_name(server_id, key));
}

}  // namespace orlo::mcp

#pragma once
// The relay's WebSocket address: built from the backend base URL, the access token and the
// device identifier, and taken apart for the connection. Error texts never quote the address,
// which carries the token.
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace orlo::relay {

// "https://" becomes "wss://" and "http://" becomes "ws://" (exact, case-sensitive), every
// trailing "/api" and then every trailing "/" is removed, and "/ws/orlo/relay/" with the query
// `token`, `device_id` and `device_type=desktop` is appended. Token and identifier are
// percent-encoded, so that neither can add or change a query member.
std::string relay_url(std::string_view base_url, std::string_view token, std::string_view device_id);

struct RelayEndpoint {
  bool tls = false;
  std::string host;         // as written, brackets of an IPv6 literal removed
  std::string port;         // "443" or "80" when none is written
  std::string target;       // path and query
  std::string host_header;  // host, and ":port" when a port is written
};

// Takes a relay address apart. Only "wss" and, to a loopback host, "ws" are accepted: the
// token must not cross the network in clear text.
Result<RelayEndpoint> parse_relay_url(std::string_view url);

}  // namespace orlo::relay

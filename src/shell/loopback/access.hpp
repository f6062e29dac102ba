#pragma once
// Access rules of the loopback host: the per-launch token, and the checks that keep other
// sites' pages (foreign Origin) and DNS-rebound names (foreign Host) away from the bridge.
#include <optional>
#include <string>
#include <string_view>

namespace orlo::shell::loopback {

// 256 random bits from the OpenSSL CSPRNG, as 64 lower-case hex characters.
std::string make_token();

// Compares in time independent of where the texts differ (the length is public: always 64).
bool token_equals(std::string_view expected, std::string_view given);

// "Bearer <token>" (scheme case-insensitive) → the token; anything else → nothing.
std::optional<std::string> bearer_token(std::string_view authorization);

// The percent-decoded value of `name` in a query string ("a=1&token=x"), or nothing.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

// Percent-decoding of a path segment; '+' stays '+'. Nothing for a malformed escape.
std::optional<std::string> percent_decode(std::string_view text);

// The Host header names this listener: "127.0.0.1:<port>" or "localhost:<port>".
bool host_allowed(std::string_view host, int port);

// The Origin header is the listener's own origin: "http://127.0.0.1:<port>" or
// "http://localhost:<port>". ("null", other ports and other schemes are foreign.)
bool origin_allowed(std::string_view origin, int port);

}  // namespace orlo::shell::loopback

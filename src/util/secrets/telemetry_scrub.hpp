#pragma once
// What never leaves the machine in a telemetry entry or a logged page error: first every secret
// the program holds, by its value (util/secrets/known_secrets.hpp); then the forms of secrets in the
// table of util/secrets/secret_forms.hpp (keys and tokens of well-known services, webhook and signed
// URLs, the query parameters and headers that carry credentials, the password of a URL); a
// private key in a PEM block; the values of query parameters, form fields, headers, JSON members,
// options and YAML keys whose name says secret, and Authorization headers and cookies; and the
// bodies of the service's answers that error texts quote ("Request failed (500 …): <body>", "The
// service refused the request (500 …): <message> (details: <body>)").
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "util/secrets/known_secrets.hpp"

namespace orlo::secrets {

inline constexpr std::string_view kRedacted = kKnownSecretMask;
inline constexpr std::string_view kBodyRemoved = "[response body removed]";

// `text` with every secret replaced by kRedacted and a quoted body by kBodyRemoved; the rest is
// kept byte for byte. Linear in the size of the text, whatever it holds; scrubbing a scrubbed
// text changes nothing.
std::string scrub_telemetry_text(std::string_view text);

// `head` and `tail` with what a secret across their meeting point would leave in each redacted
// (a name or a scheme at the end of one and its value at the start of the other included), for
// texts joined with a separator that would keep the scrub from seeing that secret whole. A tail
// that begins as a stack does is no part of a value: only a value the program holds runs into it.
std::pair<std::string, std::string> redact_across(std::string_view head, std::string_view tail);

// `text` scrubbed, then cut to its first `limit` characters (cut first, a secret would leave its
// beginning), for the end of a text that is scrubbed again as a whole: a quoted body that the
// scrub removed is left to that second scrub, which removes it with any body quoted before it.
std::string scrubbed_prefix(std::string_view text, std::size_t limit);

}  // namespace orlo::secrets

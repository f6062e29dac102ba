#pragma once
// What never leaves the machine in a telemetry entry or a logged page error: credentials in the
// forms they are usually written in (an Authorization header of any scheme, a bearer token, a
// JSON Web Token, the keys of well-known services and AWS access key ids, a private key in a PEM
// block, the path of a Slack webhook, the values of query parameters, form fields, headers and
// JSON members whose name says secret, the password of a URL) and the bodies of the service's
// answers that error texts quote ("Request failed (500 …): <body>"); and, first, every secret
// the program holds, by its exact value (util/known_secrets.hpp).
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "util/known_secrets.hpp"

namespace orlo::account {

inline constexpr std::string_view kRedacted = kKnownSecretMask;
inline constexpr std::string_view kBodyRemoved = "[response body removed]";

// `text` with every secret replaced by kRedacted and a quoted body by kBodyRemoved; the rest is
// kept byte for byte. Linear in the size of the text, whatever it holds; scrubbing a scrubbed
// text changes nothing.
std::string scrub_telemetry_text(std::string_view text);

// `head` and `tail` with what a secret across their meeting point would leave in each redacted
// (a name or a scheme at the end of one and its value at the start of the other included), for
// texts joined with a separator that would keep the scrub from seeing that secret whole.
std::pair<std::string, std::string> redact_across(std::string_view head, std::string_view tail);

// `text` scrubbed, then cut to its first `limit` characters (cut first, a secret would leave its
// beginning), for the end of a text that is scrubbed again as a whole: a quoted body that the
// scrub removed is left to that second scrub, which removes it with any body quoted before it.
std::string scrubbed_prefix(std::string_view text, std::size_t limit);

}  // namespace orlo::account

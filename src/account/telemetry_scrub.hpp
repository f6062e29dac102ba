#pragma once
// What never leaves the machine in a telemetry entry: tokens and passwords (a bearer token,
// a JSON Web Token, the values of token and password members of a JSON text) and the bodies
// of the service's answers that error texts quote ("Request failed (500 …): <body>").
#include <string>
#include <string_view>

namespace orlo::account {

inline constexpr std::string_view kRedacted = "[redacted]";
inline constexpr std::string_view kBodyRemoved = "[response body removed]";

std::string scrub_telemetry_text(std::string_view text);

}  // namespace orlo::account

#pragma once
// The Retry-After header of an HTTP answer: delay-seconds or an HTTP date.
#include <chrono>
#include <optional>
#include <string_view>

namespace orlo {

// How long the answer asks to wait, from `now`: whole seconds ("120"), or an HTTP date
// ("Wed, 21 Oct 2015 07:28:00 GMT"; one in the past asks for no wait). Nothing for a value that
// is neither. A number too large for the type reads as the largest.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value, std::chrono::system_clock::time_point now);

}  // namespace orlo

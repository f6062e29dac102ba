#pragma once
// Which engine a chat message goes to: "local" for quick questions, "cloud" for long or
// complex work, decided by a fixed rule over the text alone (route prefix, word count, two
// phrase lists). Pure: no settings, no state, no input or output.
#include <string_view>

namespace orlo::chat {

inline constexpr std::string_view kRouteLocal = "local";
inline constexpr std::string_view kRouteCloud = "cloud";

// "local" or "cloud".
std::string_view classify_message(std::string_view message);

// The message after a leading "@quick " or "@cloud " (byte for byte, case-sensitive, at most
// one prefix); the message itself otherwise. A view into `message`.
std::string_view strip_route_prefix(std::string_view message);

}  // namespace orlo::chat

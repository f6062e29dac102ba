#pragma once
// Keeps the loopback host's answers out of other pages' frames: a page of another site must not
// lay the signed-in page invisibly over its own buttons.
#include <string>
#include <string_view>

namespace orlo::shell::loopback {

inline constexpr const char* kFrameOptions = "DENY";

// `policy` (a Content-Security-Policy value, possibly empty) with its frame-ancestors directive,
// if any, replaced by "frame-ancestors 'none'", so that one policy says it, never two.
std::string with_no_frame_ancestors(std::string_view policy);

}  // namespace orlo::shell::loopback

#pragma once
// Opening addresses in the user's browser or mail program. Only mail addresses, telephone
// numbers and web addresses are accepted, and they are handed to the desktop's default
// handler directly, never through a shell.
#include <string>

#include "util/result.hpp"

namespace orlo::shell::window {

// True when `target` matches ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ (the shell's `open`
// pattern).
bool is_allowed_open_target(const std::string& target);

// Opens `target` with the desktop's default handler for its scheme. `with` names a program
// to use instead (one of a few known browsers and openers); it is run with the target as
// its one argument, without a shell.
Status open_target(const std::string& target, const std::string& with = {});

}  // namespace orlo::shell::window

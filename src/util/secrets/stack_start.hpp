#pragma once
// Where a stack begins in a text: what follows a secret's name there is no value of it.
#include <cstddef>
#include <string_view>

namespace orlo::secrets::scan {

// Whether `tail` begins as a stack does (an error's name and a colon, a frame of Chromium,
// WebKit or Firefox, the first line of a trace of Python, Rust, Go or Java).
bool begins_like_a_stack(std::string_view tail);

// Whether the text at `p` begins as a stack does, read no further than its first word unless
// that word may begin one: for a place inside a text, tried at many of them.
bool stack_at(std::string_view text, std::size_t p);

}  // namespace orlo::secrets::scan

#pragma once
// The one UTF-8 decoder: well-formed means no overlong forms, no surrogates (U+D800 to
// U+DFFF), nothing past U+10FFFF and no truncated sequence. Ill-formed input is measured in
// "maximal subparts" (the longest prefix that could still begin a well-formed sequence,
// at least one byte), which is how the Unicode standard counts replacement characters.
#include <cstddef>
#include <string>
#include <string_view>

namespace orlo::utf8 {

struct Sequence {
  std::size_t length;  // bytes taken: the whole sequence, or the ill-formed subpart
  bool valid;
  char32_t code_point;  // meaningful only when valid
};

// The sequence that starts at `text[pos]`; `pos` must be inside `text`.
Sequence next(std::string_view text, std::size_t pos);

// True when the whole of `text` is well-formed.
bool valid(std::string_view text);

// `text` with every ill-formed subpart replaced by U+FFFD.
std::string lossy(std::string_view text);

// The first `n` characters of `text`; an ill-formed subpart counts as one character.
std::string prefix(std::string_view text, std::size_t n);

// For quoting a peer's text in an error: its first `n` characters as valid UTF-8, with "…"
// when it is longer; the secrets the program holds are masked before the cut.
std::string excerpt(std::string_view text, std::size_t n);

// How many characters of a peer's text (an answer's body, a parser's words about it) an error
// quotes: enough to say what the peer meant, never a flood of it.
inline constexpr std::size_t kPeerTextChars = 1000;
// Appends the encoding of a Unicode scalar value.
void append(std::string& out, char32_t cp);

}  // namespace orlo::utf8

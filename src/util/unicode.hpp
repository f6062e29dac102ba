#pragma once
// Unicode text rules shared by the chat (ICU underneath): the default case mappings, white
// space and letter/digit classes. Text in and out is UTF-8; a byte sequence that is not valid
// UTF-8 counts as U+FFFD (checks and the lossy conversion: util/utf8.hpp).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orlo::unicode {

// The default full case mappings (the final-sigma rule included), independent of any locale.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// NFKC_Casefold: compatibility forms (fullwidth letters, ligatures) as their plain letters,
// case folded, default-ignorable characters (zero-width joiners, soft hyphens) removed.
std::string fold_compatibility(std::string_view text);

// The White_Space property: the one white-space table of the program.
bool is_white_space(char32_t c);
// Alphabetic, or a numeric category (Nd, Nl, No).
bool is_letter_or_digit(char32_t c);

// `text` without White_Space characters at both ends; an ill-formed byte is not white space.
std::string_view trim_white_space(std::string_view text);

// The number of maximal runs of characters without the White_Space property.
std::size_t count_words(std::string_view text);

// The pieces between characters that are neither letters (Alphabetic) nor digits (Nd, Nl, No),
// in order; empty pieces are dropped.
std::vector<std::string> split_letters_and_digits(std::string_view text);

// The largest n <= limit such that text[0, n) ends on a character boundary.
std::size_t floor_char_boundary(std::string_view text, std::size_t limit);

}  // namespace orlo::unicode

#pragma once
// Whether a text is JSON by its grammar alone, for readers that pass over lines that are not
// JSON but must tell apart JSON they cannot take.
#include <string_view>

namespace orlo {

// One JSON value filling the whole text (white space around it allowed), by the grammar of
// RFC 8259 only: the depth of nesting, the number of values, the size of numbers and the
// pairing of surrogate escapes are not looked at. Linear in the text, whatever its nesting.
bool json_grammar_valid(std::string_view text);

}  // namespace orlo

#pragma once
// Private keys and the armour of encrypted files in PEM blocks, and wallet keys as arrays of their
// bytes, found by hand: a rule cannot pair a block's END line with its BEGIN line, nor count 64
// numbers without a pattern that large.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orlo::secrets::scan {

// The body of every private key's PEM block in `text` (the lines that begin and end the block are
// no part of it), and the numbers of every wallet key written as the array of its 64 bytes; in
// order, none overlapping.
std::vector<std::pair<std::size_t, std::size_t>> private_key_spans(std::string_view text);

// `text` with those replaced by kRedacted.
std::string without_private_keys(std::string_view text);

}  // namespace orlo::secrets::scan

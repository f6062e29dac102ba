#pragma once
// Private keys and the armour of encrypted files in PEM blocks, found by hand: a rule cannot pair
// a block's END line with its BEGIN line.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orlo::secrets::scan {

// The body of every private key's PEM block in `text`, in order; the lines that begin and end the
// block are no part of it.
std::vector<std::pair<std::size_t, std::size_t>> private_key_spans(std::string_view text);

// `text` with the body of every private key's PEM block replaced by kRedacted.
std::string without_private_keys(std::string_view text);

}  // namespace orlo::secrets::scan

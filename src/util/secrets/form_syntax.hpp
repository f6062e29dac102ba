#pragma once
// RE2's syntax as the forms table writes it, read once into a tree: the anchors of a rule and its
// automaton are both built from that tree, so they never read a pattern two ways. The reading
// knows strings, escapes, classes, groups of branches, (?i:), repetitions, \b, \B, ^, \A, $ and
// \z, with every byte a character (Latin-1); a pattern with anything else has no tree.
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace orlo::secrets::syntax {

inline constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

// The longest repetition RE2 takes: {n,m} with n and m at most this.
inline constexpr std::size_t kMaxRepeat = 1000;

using Bytes = std::bitset<256>;

// Each byte in lower case (ASCII's letters; the others as they are).
inline constexpr std::array<unsigned char, 256> kFold = [] {
  std::array<unsigned char, 256> f{};
  for (int c = 0; c < 256; ++c) f[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return f;
}();

inline bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// RE2's word characters, those of \b and \w.
inline bool is_word(unsigned char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '_'; }

// What a place must be for a match to go on there: a word boundary (\b) or none (\B), the text's
// start (^, \A) or its end ($, \z: without the multi-line flag RE2's $ is the text's end).
enum class Check : std::uint8_t { kBoundary, kNotBoundary, kTextStart, kTextEnd };

struct Node {
  enum class Kind : std::uint8_t { kBytes, kSequence, kBranches, kRepeat, kCheck } kind;
  Bytes bytes;          // kBytes: one byte of these
  bool folded = false;  // kBytes: a letter in either case ((?i:) around it)
  Check check = Check::kBoundary;
  std::size_t min = 0, max = 0;  // kRepeat; max kUnbounded: without end
  std::vector<Node> parts;       // of a sequence or branches; a repetition's one part
};

// The tree of `pattern`; nullopt when it is malformed or holds what is not read here.
std::optional<Node> read(std::string_view pattern);

}  // namespace orlo::secrets::syntax

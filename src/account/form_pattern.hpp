#pragma once
// What a pattern of RE2 says of where its matches may begin, read from the pattern's text: the
// pieces it is made of (strings, and runs of bytes of a class whose length lies within bounds)
// and from them its anchor (a few strings that every match holds a known number of bytes after
// its start). The reading knows the part of RE2's syntax that the forms table uses (strings,
// escapes, classes, groups of branches, (?i:), repetitions); what it does not know ends the
// pieces, which then still begin every match.
#include <array>
#include <bitset>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace orlo::account::pattern {

inline constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

using Bytes = std::bitset<256>;

// Each byte in lower case (ASCII's letters; the others as they are).
inline constexpr std::array<unsigned char, 256> kFold = [] {
  std::array<unsigned char, 256> f{};
  for (int c = 0; c < 256; ++c) f[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return f;
}();

// A string that a part of a pattern matches, and what must hold where it begins.
struct Lit {
  std::string s;            // in lower case when `folded`
  bool folded = false;      // in any case of its letters
  bool boundary = false;    // a word boundary (\b) before it
  bool text_start = false;  // only at the text's start (^)
  bool assertion = false;   // an empty string that only some places hold (\b, $)
  bool operator==(const Lit&) const = default;
  // The empty string that every place holds: what an optional part matches when left out.
  bool free() const { return s.empty() && !boundary && !text_start && !assertion; }
};

// What a part of a pattern matches: one of a few strings, or else a run of bytes of a class whose
// length lies within bounds (a group of several parts stands for what they may hold).
struct Piece {
  std::vector<Lit> lits;  // none: a run
  std::size_t min = 0, max = 0;
  Bytes bytes;           // the bytes it may hold
  bool strings = false;  // it is one of its strings, each of a byte or more, wherever it stands

  // It reads no byte (\b, or an empty group).
  bool empty() const { return !lits.empty() && max == 0; }
};

// Where a rule is tried: every match holds one of `strings` between `lo` and `hi` bytes after its
// start, or begins at the text's start. Strings after a run of any length (a URL's scheme before
// "://") are read back from: the match begins at the run's first byte that may begin it.
struct Anchor {
  std::vector<Lit> strings;  // none: the rule is searched for instead
  std::size_t lo = 0, hi = 0;
  bool boundary = false;    // a match begins at a word boundary
  bool text_start = false;  // or at the text's start, without a string
  bool back = false;        // the strings follow a byte of `first`, then a run of bytes of `run`
  Bytes first, run;
  Bytes begins;  // the bytes a match may begin with
};

// The anchor of a pattern.
Anchor anchor_of(std::string_view pattern);

// Whether `l` stands in `text` at `at`.
bool holds(std::string_view text, std::size_t at, const Lit& l);

// Whether RE2's \b holds at `at`.
bool at_boundary(std::string_view text, std::size_t at);

// What a backslash and `e` stand for in RE2's syntax: \d, \s, \w and their complements (the
// bytes), or a character (punctuation, or a control's letter: \t, \n, \r, \f, \v); false when
// it is not one of these.
bool class_escape(char e, Bytes& bytes);
bool char_escape(char e, char& c);

// The longest repetition RE2 takes: {n,m} with n and m at most this.
inline constexpr std::size_t kMaxRepeat = 1000;

// Readers of the parts of RE2's syntax, each moving `i` past what it read; false when what stands
// there is not read here (it is malformed, or of syntax the table does not use).
// The repetition at `i` after an atom: ?, *, +, {n}, {n,} or {n,m}, each maybe lazy; lo = hi = 1
// and `i` left where it is when there is none.
bool read_repetition(std::string_view p, std::size_t& i, std::size_t& lo, std::size_t& hi);
// The bytes of the class [...] whose '[' stands just before `i`: both cases of its letters when
// `folded`, and the others when it begins with '^'.
bool read_class(std::string_view p, std::size_t& i, bool folded, Bytes& bytes);
// The start of a group at `i`: "(", "(?:" or "(?i:", which sets `folded`.
bool read_group_start(std::string_view p, std::size_t& i, bool& folded);

}  // namespace orlo::account::pattern

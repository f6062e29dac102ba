#pragma once
// What a pattern of RE2 says of where its matches may begin, read from the pattern's text: the
// pieces it is made of (strings, and runs of bytes of a class whose length lies within bounds),
// its anchor (a few strings that every match holds a known number of bytes after its start) and,
// at a place of a text, whether a match may begin there at all. The reading knows the part of
// RE2's syntax that the forms table uses (strings, escapes, classes, groups of branches, (?i:),
// repetitions); what it does not know ends the pieces, which then still begin every match.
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
// A run of a fixed length with a class of bytes at each place (a URL escape: '%', then two digits).
using Shape = std::vector<Bytes>;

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
// length lies within bounds.
struct Piece {
  std::vector<Lit> lits;  // none: a run
  std::size_t min = 0, max = 0;
  Bytes bytes;           // the bytes it may hold
  bool strings = false;  // it is one of its strings, each of a byte or more, wherever it stands
  // It matches just what the pattern does there, not more (a run that stands for a group of
  // several parts does not).
  bool exact = true;
  // What it matches when that is one of a few shapes and nothing else (a class, or a group of
  // branches of classes and strings of fixed lengths); none: it is not known so.
  std::vector<Shape> shapes;
  // A group of several branches that stands for them all: the pieces of each.
  std::vector<std::vector<Piece>> branches;
  // The bytes that what it matches begins with, when known (`begins_known`), and whether it
  // may match nothing: what tells match_end where the run before it ends.
  Bytes begins;
  bool begins_known = false, may_be_empty = false;
  // Of `again_shapes`: the bytes that begin no shape but those of one byte, each one such shape.
  Bytes lone;
  // A run of its bytes (or of the first bytes of what it repeats) ends where what follows it
  // must begin.
  bool run_ends = false;
  // A run that is `again` repeated from `again_min` to `again_max` times (the run stands for it),
  // or one of `again_shapes` as many times.
  std::vector<Lit> again;
  std::vector<Shape> again_shapes;
  std::size_t again_min = 0, again_max = 0;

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
  // The pieces of the rule, to tell where a try would fail without running it (when `whole`, they
  // are all of it), and the bytes any of them may hold.
  std::vector<Piece> pieces;
  bool whole = false;
  Bytes bytes;
  bool told = false;        // `whole`, and every piece is what the pattern says there: match_end may tell a match
  std::vector<Bytes> rest;  // [i]: the bytes that the pieces from the i-th on may hold (all, unless `whole`)
};

// The anchor and pieces of a pattern.
Anchor anchor_of(std::string_view pattern);

// What a try of the pattern at `at`, in a window that ends at `to`, would do, as far as its
// pieces tell: they are followed through the text while each piece's end is told by the bytes
// (its strings stand there, or its run stops at a byte it cannot hold and that the next piece's
// strings cannot begin with). A try may match only where they do not fail; `reach` is how far
// it would read (up to `cap`).
struct Forecast {
  bool may_match;
  std::size_t reach;
};
// Bytes that a rule may hold from `from` up to `stop`, where they end (or the window does), as a
// forecast found them past what the pieces tell: a forecast from a place inside them that gets
// there reads no further, so that the places of a long run of them are not each read to its end.
struct Held {
  std::size_t from = 0, stop = 0;
  std::size_t piece = 0;  // the bytes are those of the pieces from this one on
};
Forecast forecast(const Anchor& a, std::string_view text, std::size_t at, std::size_t to, std::size_t cap,
                  Held* held = nullptr);

// The end of the longest match of the pattern from `at` that ends by `to`, when its pieces are
// all of it, are exact and tell it without a choice at any place (each run ends at a byte that
// what follows cannot begin with); kUnbounded when they do not, and the engine is asked instead.
// `split_at`, when given, receives where the match stands when its `split`-th piece begins. A
// match told whole that ends before `to` ends there whatever bytes follow `to`. `no_match`, when
// given, receives how far the pieces read when they tell that no match begins at `at` (left as
// it is when they do not tell so).
std::size_t match_end(const Anchor& a, std::string_view text, std::size_t at, std::size_t to,
                      std::size_t split = kUnbounded, std::size_t* split_at = nullptr, std::size_t* no_match = nullptr);

// Whether `l` stands in `text` at `at`.
bool holds(std::string_view text, std::size_t at, const Lit& l);

// Whether RE2's \b holds at `at`.
bool at_boundary(std::string_view text, std::size_t at);

}  // namespace orlo::account::pattern

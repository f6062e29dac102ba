#pragma once
// What a pattern of RE2 says of where its matches may begin, read from its tree
// (util/secrets/form_syntax.hpp): the pieces it is made of (strings, and runs of bytes of a class
// whose length lies within bounds) and from them its anchor (a few strings that every match holds
// a known number of bytes after its start). A pattern without a tree has no anchor.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/secrets/form_syntax.hpp"

namespace orlo::secrets::pattern {

using syntax::Bytes;
using syntax::kFold;
using syntax::kUnbounded;

// A string that a part of a pattern matches, and what must hold where it begins.
struct Lit {
  std::string s;            // in lower case when `folded`
  bool folded = false;      // in any case of its letters
  bool boundary = false;    // a word boundary (\b) before it
  bool text_start = false;  // only at the text's start (^)
  bool assertion = false;   // an empty string that only some places hold (\B, $, \z)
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

// The anchor of a pattern, from its tree.
Anchor anchor_of(const syntax::Node& tree);

// Whether `l` stands in `text` at `at`.
bool holds(std::string_view text, std::size_t at, const Lit& l);

// Whether RE2's \b holds at `at`.
bool at_boundary(std::string_view text, std::size_t at);

}  // namespace orlo::secrets::pattern

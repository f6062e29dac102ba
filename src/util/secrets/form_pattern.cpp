#include "util/secrets/form_pattern.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

namespace orlo::secrets::pattern {

namespace {

std::size_t plus(std::size_t a, std::size_t b) { return a == kUnbounded || b == kUnbounded ? kUnbounded : a + b; }
std::size_t times(std::size_t a, std::size_t n) {
  if (a == 0 || n == 0) return 0;
  return a == kUnbounded || n == kUnbounded ? kUnbounded : a * n;
}

using syntax::Check;
using syntax::is_letter;
using syntax::is_word;
using syntax::Node;

Piece of_lits(std::vector<Lit> lits) {
  Piece p;
  p.min = kUnbounded;
  for (const Lit& l : lits) {
    p.min = std::min(p.min, l.s.size());
    p.max = std::max(p.max, l.s.size());
    for (unsigned char c : l.s) {
      p.bytes.set(c);
      if (l.folded && is_letter(c)) p.bytes.set(c ^ 0x20);
    }
  }
  p.strings = std::none_of(lits.begin(), lits.end(), [](const Lit& l) { return l.s.empty() || l.text_start; });
  p.lits = std::move(lits);
  return p;
}

Piece of_run(const Bytes& bytes, std::size_t min, std::size_t max) {
  Piece p;
  p.min = min;
  p.max = max;
  p.bytes = bytes;
  return p;
}

// A class of bytes: one of them.
Piece of_class(const Bytes& bytes) { return of_run(bytes, 1, 1); }

// The pieces taken as one run.
Piece collapse(const std::vector<Piece>& pieces) {
  if (pieces.size() == 1) return pieces[0];
  Piece p = of_run({}, 0, 0);
  for (const Piece& q : pieces) {
    p.min = plus(p.min, q.min);
    p.max = plus(p.max, q.max);
    p.bytes |= q.bytes;
  }
  return p;
}

// At most this many strings stand for one piece; a class of more bytes is a run.
constexpr std::size_t kMaxLits = 64;
constexpr std::size_t kMaxClassLits = 16;
// Strings of this many bytes are rare enough in a text to be looked for; longer ones are no rarer.
constexpr std::size_t kAnchorBytes = 4;

// The strings of `a` followed by those of `b`; false when they are too many. A string not
// folded, joined to one that is, is folded whole: the strings joined may match more than the two
// parts did, never less.
bool product(const std::vector<Lit>& a, const std::vector<Lit>& b, std::vector<Lit>& out) {
  if (a.size() * b.size() > kMaxLits) return false;
  out.clear();
  for (const Lit& x : a)
    for (const Lit& y : b) {
      Lit l = x.s.empty() ? y : x;
      if (x.s.empty()) {
        l.boundary = x.boundary || y.boundary;
        l.text_start = x.text_start || y.text_start;
        l.assertion = x.assertion || y.assertion;
      }
      l.s = x.s + y.s;
      l.folded = x.folded || y.folded;
      if (l.folded)
        for (char& c : l.s) c = static_cast<char>(kFold[static_cast<unsigned char>(c)]);
      if (std::find(out.begin(), out.end(), l) == out.end()) out.push_back(std::move(l));
    }
  return true;
}

// Strings after strings are joined to them while that makes them longer at no cost (a single
// string after them) or while they are too short to be found quickly.
void append(std::vector<Piece>& out, Piece piece) {
  std::vector<Lit> joined;
  if (!piece.lits.empty() && !out.empty() && !out.back().lits.empty() &&
      (piece.lits.size() == 1 || out.back().min < kAnchorBytes) && product(out.back().lits, piece.lits, joined)) {
    out.back() = of_lits(std::move(joined));
    return;
  }
  out.push_back(std::move(piece));
}

// The pieces of an atom repeated from lo to hi times (kUnbounded: without end).
std::vector<Piece> repeated(std::vector<Piece> atom, std::size_t lo, std::size_t hi) {
  if (lo == 1 && hi == 1) return atom;
  const Piece one = collapse(atom);
  if (!one.lits.empty() && lo == 0 && hi == 1) {  // optional strings: they or nothing
    std::vector<Lit> lits = one.lits;
    if (std::none_of(lits.begin(), lits.end(), [](const Lit& l) { return l.free(); })) lits.push_back(Lit{});
    return {of_lits(std::move(lits))};
  }
  std::vector<Piece> out;
  std::size_t done = 0;
  if (!one.lits.empty() && lo > 0) {  // the strings as often as they must stand, then a run of the rest
    std::vector<Lit> lits = one.lits, next;
    for (done = 1; done < lo && product(lits, one.lits, next); ++done) lits = next;
    out.push_back(of_lits(std::move(lits)));
  }
  if (done < hi) {
    const std::size_t rest_hi = hi == kUnbounded ? kUnbounded : hi - done;
    out.push_back(of_run(one.bytes, times(one.min, lo - done), times(one.max, rest_hi)));
  }
  return out;
}

std::vector<Piece> pieces_of(const Node& n);

// Branches as pieces: strings alone are one piece of them all; branches that each begin with
// strings are those strings, then a run of what follows them in any branch; others, a run.
std::vector<Piece> branches(const Node& n) {
  std::vector<std::vector<Piece>> branches;
  for (const Node& part : n.parts) branches.push_back(pieces_of(part));
  auto lone_lits = [](const std::vector<Piece>& b) { return b.empty() || (b.size() == 1 && !b[0].lits.empty()); };
  if (std::all_of(branches.begin(), branches.end(), lone_lits)) {
    std::vector<Lit> lits;
    for (const auto& b : branches) {
      for (const Lit& l : b.empty() ? std::vector<Lit>{Lit{}} : b[0].lits)
        if (std::find(lits.begin(), lits.end(), l) == lits.end()) lits.push_back(l);
    }
    return {of_lits(std::move(lits))};
  }
  auto begins_with_lits = [](const std::vector<Piece>& b) { return !b.empty() && !b[0].lits.empty(); };
  if (std::all_of(branches.begin(), branches.end(), begins_with_lits)) {
    std::vector<Lit> lits;
    std::size_t first_min = kUnbounded, first_max = 0, rest_min = kUnbounded, rest_max = 0;
    Piece rest = of_run({}, 0, 0);
    for (const auto& b : branches) {
      for (const Lit& l : b[0].lits)
        if (std::find(lits.begin(), lits.end(), l) == lits.end()) lits.push_back(l);
      const std::vector<Piece> after(b.begin() + 1, b.end());
      const Piece tail = after.empty() ? of_run({}, 0, 0) : collapse(after);
      first_min = std::min(first_min, b[0].min);
      first_max = std::max(first_max, b[0].max);
      rest_min = std::min(rest_min, plus(b[0].min, tail.min));
      rest_max = std::max(rest_max, plus(b[0].max, tail.max));
      rest.bytes |= tail.bytes;
    }
    if (lits.size() <= kMaxLits) {
      std::vector<Piece> out{of_lits(std::move(lits))};
      // Lengths of the whole branches, less what the strings took at most and at least.
      rest.min = rest_min >= first_max ? rest_min - first_max : 0;
      rest.max = rest_max == kUnbounded ? kUnbounded : rest_max - first_min;
      if (rest.max > 0) out.push_back(rest);
      return out;
    }
  }
  Piece any = of_run({}, kUnbounded, 0);
  for (const auto& b : branches) {
    const Piece p = b.empty() ? of_run({}, 0, 0) : collapse(b);
    any.min = std::min(any.min, p.min);
    any.max = std::max(any.max, p.max);
    any.bytes |= p.bytes;
  }
  return {std::move(any)};
}

// What a node of the tree matches, as pieces.
std::vector<Piece> pieces_of(const Node& n) {
  switch (n.kind) {
    case Node::Kind::kBytes: {
      if (n.folded) {
        for (int c = 'a'; c <= 'z'; ++c)
          if (n.bytes[c]) return {of_lits({Lit{.s = std::string(1, static_cast<char>(c)), .folded = true}})};
      }
      // A class of more bytes than strings stand for one piece is a run.
      if (n.bytes.count() > kMaxClassLits || n.bytes.none()) return {of_class(n.bytes)};
      std::vector<Lit> lits;
      for (int c = 0; c < 256; ++c)
        if (n.bytes[c]) lits.push_back(Lit{.s = std::string(1, static_cast<char>(c))});
      return {of_lits(std::move(lits))};
    }
    case Node::Kind::kCheck:
      switch (n.check) {
        case Check::kBoundary: return {of_lits({Lit{.boundary = true}})};
        case Check::kTextStart: return {of_lits({Lit{.text_start = true}})};
        case Check::kNotBoundary:
        case Check::kTextEnd: return {of_lits({Lit{.assertion = true}})};
      }
      break;
    case Node::Kind::kSequence: {
      std::vector<Piece> out;
      for (const Node& part : n.parts)
        for (Piece& piece : pieces_of(part)) append(out, std::move(piece));
      return out;
    }
    case Node::Kind::kRepeat: return repeated(pieces_of(n.parts[0]), n.min, n.max);
    case Node::Kind::kBranches: return branches(n);
  }
  return {};
}

}  // namespace

bool at_boundary(std::string_view text, std::size_t at) {
  const bool before = at > 0 && is_word(static_cast<unsigned char>(text[at - 1]));
  const bool after = at < text.size() && is_word(static_cast<unsigned char>(text[at]));
  return before != after;
}

bool holds(std::string_view text, std::size_t at, const Lit& l) {
  if (at > text.size() || text.size() - at < l.s.size()) return false;
  // A byte at a time: the strings are short, shorter than a call to compare them would cost.
  if (!l.folded) {
    for (std::size_t i = 0; i < l.s.size(); ++i)
      if (text[at + i] != l.s[i]) return false;
    return true;
  }
  for (std::size_t i = 0; i < l.s.size(); ++i)
    if (kFold[static_cast<unsigned char>(text[at + i])] != static_cast<unsigned char>(l.s[i])) return false;
  return true;
}

Anchor anchor_of(const Node& tree) {
  Anchor a;
  const std::vector<Piece> pieces = pieces_of(tree);
  a.begins.set();
  if (pieces.empty()) return a;
  std::size_t k = 0;
  while (k < pieces.size() && pieces[k].empty()) ++k;
  if (k < pieces.size() && (pieces[k].lits.empty() ? pieces[k].min > 0 : pieces[k].strings)) {
    a.begins.reset();
    if (pieces[k].lits.empty()) a.begins = pieces[k].bytes;
    for (const Lit& l : pieces[k].lits) {
      const auto c = static_cast<unsigned char>(l.s[0]);
      a.begins.set(c);
      if (l.folded && is_letter(c)) a.begins.set(c ^ 0x20);
    }
  }
  a.boundary = !pieces[0].lits.empty() &&
               std::all_of(pieces[0].lits.begin(), pieces[0].lits.end(), [](const Lit& l) { return l.boundary; });
  // The pieces' strings that are found quickest: the longest (up to kAnchorBytes), at the fewest
  // distances from the start, fewest.
  std::size_t lo = 0, hi = 0;
  std::tuple<std::size_t, std::size_t, bool, std::size_t> best{0, 0, false, 0};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    // A match may have nothing here: no string of it is in every match.
    const bool usable = !p.lits.empty() && std::none_of(p.lits.begin(), p.lits.end(),
                                                        [](const Lit& l) { return l.s.empty() && !l.text_start; });
    std::vector<Lit> found;
    bool text_start = false;
    std::size_t shortest = kUnbounded;
    for (const Lit& l : usable ? p.lits : std::vector<Lit>{}) {
      if (l.text_start) {
        text_start = true;
      } else {
        found.push_back(l);
        shortest = std::min(shortest, l.s.size());
      }
    }
    // A byte, a run of any length, then the strings, whose first byte ends the run.
    bool back = false;
    if (hi == kUnbounded && !found.empty()) {
      std::size_t k = 0;
      while (k < i && pieces[k].empty()) ++k;  // \b
      back = i == k + 2 && pieces[k].lits.empty() && pieces[k].min == 1 && pieces[k].max == 1 &&
             pieces[k + 1].lits.empty() && pieces[k + 1].min <= 1;
      for (const Lit& l : found) {
        const auto c = static_cast<unsigned char>(l.s[0]);
        back = back && !pieces[k + 1].bytes[c] && !(l.folded && is_letter(c) && pieces[k + 1].bytes[c ^ 0x20]);
      }
      if (back) {
        a.first = pieces[k].bytes;
        a.run = pieces[k + 1].bytes;
      }
    }
    if (!found.empty() && (hi != kUnbounded || back)) {
      const std::tuple<std::size_t, std::size_t, bool, std::size_t> score{
          std::min(shortest, kAnchorBytes), back ? 0 : kUnbounded - (hi - lo), !back, kUnbounded - found.size()};
      if (score > best) {
        best = score;
        a.strings = std::move(found);
        a.lo = lo;
        a.hi = hi;
        a.text_start = text_start;
        a.back = back;
      }
    }
    lo = plus(lo, p.min);
    hi = plus(hi, p.max);
  }
  return a;
}

}  // namespace orlo::secrets::pattern

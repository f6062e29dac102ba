#include "account/form_pattern.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

namespace orlo::account::pattern {

namespace {

std::size_t plus(std::size_t a, std::size_t b) { return a == kUnbounded || b == kUnbounded ? kUnbounded : a + b; }
std::size_t times(std::size_t a, std::size_t n) {
  if (a == 0 || n == 0) return 0;
  return a == kUnbounded || n == kUnbounded ? kUnbounded : a * n;
}

bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// RE2's word characters, those of \b.
bool is_word(unsigned char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '_'; }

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

// Reads the part of RE2's syntax that the table uses into pieces: strings, classes, groups of
// branches, repetitions. What it does not know (another flag, a back-reference) ends the reading:
// the pieces read until then still begin every match.
class PatternReader {
 public:
  explicit PatternReader(std::string_view pattern) : p_(pattern) {}

  // The pieces from the pattern's start.
  std::vector<Piece> read() {
    std::vector<Piece> pieces;
    sequence(false, pieces);
    return pieces;
  }

 private:
  // The pieces of one branch, up to its '|' or ')'; false when the reading stopped inside it (it
  // then goes on after the branch).
  bool sequence(bool folded, std::vector<Piece>& out) {
    while (i_ < p_.size() && p_[i_] != '|' && p_[i_] != ')') {
      std::vector<Piece> atom;
      const std::size_t start = i_;
      bool whole = this->atom(folded, atom);
      if (!whole) {
        // Past the atom as written, wherever its reading stopped.
        i_ = start;
        skip_atom();
        // What was read of a part that is repeated or optional need not begin the match.
        if (!quantifier_follows())
          for (auto& piece : atom) append(out, std::move(piece));
        skip_branch();
        return false;
      }
      std::size_t lo = 1, hi = 1;
      if (!quantifier(lo, hi)) {
        skip_branch();
        return false;
      }
      for (auto& piece : repeated(std::move(atom), lo, hi)) append(out, std::move(piece));
    }
    return true;
  }

  // Strings after strings are joined to them while that makes them longer at no cost (a single
  // string after them) or while they are too short to be found quickly.
  static void append(std::vector<Piece>& out, Piece piece) {
    std::vector<Lit> joined;
    if (!piece.lits.empty() && !out.empty() && !out.back().lits.empty() &&
        (piece.lits.size() == 1 || out.back().min < kAnchorBytes) && product(out.back().lits, piece.lits, joined)) {
      out.back() = of_lits(std::move(joined));
      return;
    }
    out.push_back(std::move(piece));
  }

  // The pieces of an atom repeated from lo to hi times (kUnbounded: without end).
  static std::vector<Piece> repeated(std::vector<Piece> atom, std::size_t lo, std::size_t hi) {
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

  bool quantifier_follows() const {
    return i_ < p_.size() && (p_[i_] == '?' || p_[i_] == '*' || p_[i_] == '+' || p_[i_] == '{');
  }

  // The repetition after an atom, if any; false when it is not read here.
  bool quantifier(std::size_t& lo, std::size_t& hi) { return read_repetition(p_, i_, lo, hi); }

  // One atom: a character, an escape, a class or a group; false when it is not read whole.
  bool atom(bool folded, std::vector<Piece>& out) {
    const char c = p_[i_];
    if (c == '(') return group(folded, out);
    if (c == '*' || c == '+' || c == '?' || c == '{') return false;
    ++i_;
    if (c == '[') return klass(folded, out);
    if (c == '.') {
      Bytes any;
      any.set().reset('\n');
      out.push_back(of_class(any));
      return true;
    }
    if (c == '^') return out.push_back(of_lits({Lit{.text_start = true}})), true;
    if (c == '$') return out.push_back(of_lits({Lit{.assertion = true}})), true;
    if (c == '\\') return escape(folded, out);
    if (folded && static_cast<unsigned char>(c) >= 0x80) return false;  // RE2 folds Latin-1's letters too
    out.push_back(of_lits({letter(c, folded)}));
    return true;
  }

  static Lit letter(char c, bool folded) {
    const bool fold = folded && is_letter(static_cast<unsigned char>(c));
    return Lit{.s = std::string(1, fold ? static_cast<char>(kFold[static_cast<unsigned char>(c)]) : c), .folded = fold};
  }

  bool escape(bool folded, std::vector<Piece>& out) {
    if (i_ >= p_.size()) return false;
    const char e = p_[i_++];
    if (e == 'b') return out.push_back(of_lits({Lit{.boundary = true}})), true;
    if (e == 'B') return out.push_back(of_lits({Lit{.assertion = true}})), true;
    if (e == 'A') return out.push_back(of_lits({Lit{.text_start = true}})), true;
    Bytes bytes;
    if (class_escape(e, bytes)) return out.push_back(of_class(bytes)), true;
    char c = 0;
    if (!char_escape(e, c)) return false;
    out.push_back(of_lits({letter(c, folded)}));
    return true;
  }

  // [...] after its '['.
  bool klass(bool folded, std::vector<Piece>& out) {
    Bytes bytes;
    if (!read_class(p_, i_, folded, bytes)) return false;
    if (bytes.count() > kMaxClassLits) return out.push_back(of_class(bytes)), true;
    std::vector<Lit> lits;
    for (int c = 0; c < 256; ++c)
      if (bytes[c]) lits.push_back(Lit{.s = std::string(1, static_cast<char>(c))});
    out.push_back(of_lits(std::move(lits)));
    return !out.back().lits.empty();
  }

  // (?:...), (?i:...) or (...), as pieces: a group of one branch stands for its pieces.
  bool group(bool folded, std::vector<Piece>& out) {
    if (!read_group_start(p_, i_, folded)) return false;  // another flag
    std::vector<std::vector<Piece>> branches;
    bool whole = true;
    for (;;) {
      branches.emplace_back();
      whole = sequence(folded, branches.back()) && whole;
      if (i_ < p_.size() && p_[i_] == '|') {
        ++i_;
        continue;
      }
      break;
    }
    if (i_ >= p_.size()) return false;
    ++i_;  // ')'
    if (branches.size() == 1) {
      for (auto& piece : branches[0]) out.push_back(std::move(piece));
      return whole;
    }
    // Branches of strings alone are one piece of them all.
    auto lone_lits = [](const std::vector<Piece>& b) { return b.empty() || (b.size() == 1 && !b[0].lits.empty()); };
    if (whole && std::all_of(branches.begin(), branches.end(), lone_lits)) {
      std::vector<Lit> lits;
      for (const auto& b : branches) {
        for (const Lit& l : b.empty() ? std::vector<Lit>{Lit{}} : b[0].lits)
          if (std::find(lits.begin(), lits.end(), l) == lits.end()) lits.push_back(l);
      }
      out.push_back(of_lits(std::move(lits)));
      return true;
    }
    // Branches that each begin with strings: those strings, then what follows them in any branch.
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
      if (lits.size() > kMaxLits) return false;
      out.push_back(of_lits(std::move(lits)));
      if (!whole) return false;
      // Lengths of the whole branches, less what the strings took at most and at least.
      rest.min = rest_min >= first_max ? rest_min - first_max : 0;
      rest.max = rest_max == kUnbounded ? kUnbounded : rest_max - first_min;
      if (rest.max > 0) out.push_back(rest);
      return true;
    }
    if (!whole) return false;
    Piece any = of_run({}, kUnbounded, 0);
    for (const auto& b : branches) {
      const Piece p = b.empty() ? of_run({}, 0, 0) : collapse(b);
      any.min = std::min(any.min, p.min);
      any.max = std::max(any.max, p.max);
      any.bytes |= p.bytes;
    }
    out.push_back(std::move(any));
    return true;
  }

  // Past the end of the branch at i_ (its '|' or ')' is left), or of the group begun before i_.
  void skip_branch() {
    for (int depth = 0; i_ < p_.size(); ++i_) {
      const char c = p_[i_];
      if (c == '\\') {
        ++i_;
      } else if (c == '[') {
        skip_class();
        --i_;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' || c == '|') {
        if (depth == 0) return;
        if (c == ')') --depth;
      }
    }
  }
  void skip_atom() {
    if (i_ >= p_.size()) return;
    if (p_[i_] == '(') {
      ++i_;
      skip_group();
    } else if (p_[i_] == '[') {
      skip_class();
    } else {
      i_ += p_[i_] == '\\' ? 2 : 1;
    }
    i_ = std::min(i_, p_.size());
  }
  void skip_group() {
    skip_branch();
    while (i_ < p_.size() && p_[i_] == '|') {
      ++i_;
      skip_branch();
    }
    if (i_ < p_.size()) ++i_;
  }
  void skip_class() {
    ++i_;  // '['
    if (i_ < p_.size() && p_[i_] == '^') ++i_;
    if (i_ < p_.size() && p_[i_] == ']') ++i_;
    for (; i_ < p_.size() && p_[i_] != ']'; ++i_)
      if (p_[i_] == '\\') ++i_;
    if (i_ < p_.size()) ++i_;
  }

  std::string_view p_;
  std::size_t i_ = 0;
};

}  // namespace

bool at_boundary(std::string_view text, std::size_t at) {
  const bool before = at > 0 && is_word(static_cast<unsigned char>(text[at - 1]));
  const bool after = at < text.size() && is_word(static_cast<unsigned char>(text[at]));
  return before != after;
}

bool class_escape(char e, Bytes& bytes) {
  const char lower = static_cast<char>(kFold[static_cast<unsigned char>(e)]);
  if (lower != 'd' && lower != 's' && lower != 'w') return false;
  for (int c = 0; c < 256; ++c) {
    const bool in = lower == 'd'   ? (c >= '0' && c <= '9')
                    : lower == 's' ? (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ')
                                   : is_word(static_cast<unsigned char>(c));
    bytes[c] = in != (e != lower);
  }
  return true;
}

bool char_escape(char e, char& c) {
  switch (e) {
    case 't': c = '\t'; return true;
    case 'n': c = '\n'; return true;
    case 'r': c = '\r'; return true;
    case 'f': c = '\f'; return true;
    case 'v': c = '\v'; return true;
    default:
      if (is_word(static_cast<unsigned char>(e)) || static_cast<unsigned char>(e) >= 0x80) return false;
      c = e;
      return true;
  }
}

namespace {

bool number(std::string_view p, std::size_t& j, std::size_t& n) {
  const std::size_t start = j;
  n = 0;
  while (j < p.size() && p[j] >= '0' && p[j] <= '9' && j - start < 6) n = n * 10 + (p[j++] - '0');
  return j > start;
}

}  // namespace

bool read_repetition(std::string_view p, std::size_t& i, std::size_t& lo, std::size_t& hi) {
  lo = hi = 1;
  if (i >= p.size()) return true;
  switch (p[i]) {
    case '?': lo = 0, hi = 1; break;
    case '*': lo = 0, hi = kUnbounded; break;
    case '+': lo = 1, hi = kUnbounded; break;
    case '{': {
      std::size_t j = i + 1;
      if (!number(p, j, lo)) return false;
      hi = lo;
      if (j < p.size() && p[j] == ',') {
        ++j;
        hi = kUnbounded;
        if (j < p.size() && p[j] != '}' && !number(p, j, hi)) return false;
      }
      if (j >= p.size() || p[j] != '}' || hi < lo || lo > kMaxRepeat || (hi != kUnbounded && hi > kMaxRepeat))
        return false;
      i = j;
      break;
    }
    default: return true;
  }
  ++i;
  if (i < p.size() && p[i] == '?') ++i;  // a lazy repetition matches the same strings
  return true;
}

bool read_class(std::string_view p, std::size_t& i, bool folded, Bytes& bytes) {
  bytes.reset();
  const bool negated = i < p.size() && p[i] == '^';
  if (negated) ++i;
  for (bool first = true;; first = false) {
    if (i >= p.size()) return false;
    char c = p[i];
    if (c == ']' && !first) break;
    ++i;
    if (c == '[' && i < p.size() && p[i] == ':') return false;  // [:alpha:]
    if (c == '\\') {
      if (i >= p.size()) return false;
      const char e = p[i++];
      Bytes escaped;
      if (class_escape(e, escaped)) {
        bytes |= escaped;
        continue;
      }
      if (!char_escape(e, c)) return false;
    }
    unsigned char to = static_cast<unsigned char>(c);
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      ++i;
      char d = p[i++];
      if (d == '\\' && (i >= p.size() || !char_escape(p[i++], d))) return false;
      to = static_cast<unsigned char>(d);
      if (to < static_cast<unsigned char>(c)) return false;
    }
    for (unsigned b = static_cast<unsigned char>(c); b <= to; ++b) bytes.set(b);
  }
  ++i;                                                // ']'
  if (folded && (bytes >> 0x80).any()) return false;  // RE2 folds Latin-1's letters too
  if (folded)
    for (int c = 0; c < 256; ++c)
      if (bytes[c] && is_letter(static_cast<unsigned char>(c))) bytes.set(c ^ 0x20);
  if (negated) bytes.flip();
  return true;
}

bool read_group_start(std::string_view p, std::size_t& i, bool& folded) {
  ++i;  // '('
  if (i >= p.size() || p[i] != '?') return true;
  if (p.compare(i, 2, "?:") == 0) {
    i += 2;
    return true;
  }
  if (p.compare(i, 3, "?i:") == 0) {
    i += 3;
    folded = true;
    return true;
  }
  return false;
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

Anchor anchor_of(std::string_view pattern) {
  Anchor a;
  const std::vector<Piece> pieces = PatternReader(pattern).read();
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

}  // namespace orlo::account::pattern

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
Piece of_class(const Bytes& bytes) {
  Piece p = of_run(bytes, 1, 1);
  p.shapes = {Shape{bytes}};
  return p;
}

// At most this many shapes stand for a piece, each of at most this many bytes.
constexpr std::size_t kMaxShapes = 16;
constexpr std::size_t kMaxShapeBytes = 8;

// The shapes that the pieces one after the other match, when each piece's are known; false when
// they are not, or too many.
bool shapes_of(const std::vector<Piece>& pieces, std::vector<Shape>& out) {
  out = {Shape{}};
  for (const Piece& piece : pieces) {
    std::vector<Shape> own = piece.shapes;
    if (own.empty()) {
      if (piece.lits.empty() || !piece.exact) return false;
      // Strings of a byte each (a class of a few): one shape of them all.
      if (std::all_of(piece.lits.begin(), piece.lits.end(), [](const Lit& l) { return l.s.size() == 1; })) {
        Bytes b = piece.bytes;
        own.push_back(Shape{b});
      }
      for (const Lit& l : own.empty() ? piece.lits : std::vector<Lit>{}) {
        if (l.boundary || l.text_start || l.assertion) return false;
        Shape shape;
        for (unsigned char c : l.s) {
          Bytes b;
          b.set(c);
          if (l.folded && is_letter(c)) b.set(c ^ 0x20);
          shape.push_back(b);
        }
        own.push_back(std::move(shape));
      }
    }
    if (out.size() * own.size() > kMaxShapes) return false;
    std::vector<Shape> next;
    for (const Shape& a : out)
      for (const Shape& b : own) {
        if (a.size() + b.size() > kMaxShapeBytes) return false;
        Shape joined = a;
        joined.insert(joined.end(), b.begin(), b.end());
        next.push_back(std::move(joined));
      }
    out = std::move(next);
  }
  return true;
}

// The pieces taken as one run.
Piece collapse(const std::vector<Piece>& pieces) {
  if (pieces.size() == 1) return pieces[0];
  Piece p = of_run({}, 0, 0);
  p.exact = false;
  if (!shapes_of(pieces, p.shapes)) p.shapes.clear();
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

// Whether the strings of `lits` that are not folded and hold letters stand in every case of
// their letters: folded, they match no more than they do.
bool closed_under_case(const std::vector<Lit>& lits) {
  for (const Lit& l : lits) {
    if (l.folded) continue;
    std::size_t letters = 0;
    for (unsigned char c : l.s) letters += is_letter(c);
    if (letters == 0) continue;
    if (letters > 4) return false;
    std::size_t cases = 0;
    for (const Lit& m : lits)
      if (!m.folded && m.s.size() == l.s.size() && std::equal(m.s.begin(), m.s.end(), l.s.begin(), [](char x, char y) {
            return kFold[static_cast<unsigned char>(x)] == kFold[static_cast<unsigned char>(y)];
          }))
        ++cases;
    if (cases != std::size_t{1} << letters) return false;
  }
  return true;
}

// The strings of `a` followed by those of `b`; false when they are too many. `exact` is left
// false when the strings joined match more than the two parts did (a string not folded, joined
// to one that is, is folded whole).
bool product(const std::vector<Lit>& a, const std::vector<Lit>& b, std::vector<Lit>& out, bool* exact = nullptr) {
  if (a.size() * b.size() > kMaxLits) return false;
  if (exact) {
    const bool a_folds = std::any_of(a.begin(), a.end(), [](const Lit& l) { return l.folded; });
    const bool b_folds = std::any_of(b.begin(), b.end(), [](const Lit& l) { return l.folded; });
    *exact = (!b_folds || closed_under_case(a)) && (!a_folds || closed_under_case(b));
  }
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

  // The pieces from the pattern's start, and whether they are the whole pattern.
  std::pair<std::vector<Piece>, bool> read() {
    std::vector<Piece> pieces;
    const bool whole = sequence(false, pieces) && i_ == p_.size();
    return {std::move(pieces), whole};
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
    bool exact = true;
    if (!piece.lits.empty() && !out.empty() && !out.back().lits.empty() &&
        (piece.lits.size() == 1 || out.back().min < kAnchorBytes) &&
        product(out.back().lits, piece.lits, joined, &exact)) {
      exact = exact && out.back().exact && piece.exact;
      out.back() = of_lits(std::move(joined));
      out.back().exact = exact;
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
      Piece p = of_lits(std::move(lits));
      p.exact = one.exact;
      return {p};
    }
    std::vector<Piece> out;
    std::size_t done = 0;
    if (!one.lits.empty() && lo > 0) {  // the strings as often as they must stand, then a run of the rest
      std::vector<Lit> lits = one.lits, next;
      bool exact = one.exact, joined_exact = true;
      for (done = 1; done < lo && product(lits, one.lits, next, &joined_exact); ++done) {
        lits = next;
        exact = exact && joined_exact;
      }
      out.push_back(of_lits(std::move(lits)));
      out.back().exact = exact;
    }
    if (done < hi) {
      const std::size_t rest_hi = hi == kUnbounded ? kUnbounded : hi - done;
      Piece run = of_run(one.bytes, times(one.min, lo - done), times(one.max, rest_hi));
      // A run of a class (one byte each time) is what it stands for; strings repeated are kept.
      run.exact = one.exact && one.min == 1 && one.max == 1 &&
                  (one.lits.empty() || std::all_of(one.lits.begin(), one.lits.end(),
                                                   [](const Lit& l) { return l.s.size() == 1 && !l.boundary; }));
      if (!run.exact && one.exact && !one.lits.empty()) {
        run.again = one.lits;
        run.again_min = lo - done;
        run.again_max = rest_hi;
      } else if (!run.exact && !one.shapes.empty() && done == 0 &&
                 std::none_of(one.shapes.begin(), one.shapes.end(), [](const Shape& s) { return s.empty(); })) {
        run.again_shapes = one.shapes;
        run.again_min = lo;
        run.again_max = hi;
      }
      out.push_back(std::move(run));
    }
    return out;
  }

  bool quantifier_follows() const {
    return i_ < p_.size() && (p_[i_] == '?' || p_[i_] == '*' || p_[i_] == '+' || p_[i_] == '{');
  }

  // The repetition after an atom, if any; false when it is not read here.
  bool quantifier(std::size_t& lo, std::size_t& hi) {
    if (i_ >= p_.size()) return true;
    switch (p_[i_]) {
      case '?': lo = 0, hi = 1; break;
      case '*': lo = 0, hi = kUnbounded; break;
      case '+': lo = 1, hi = kUnbounded; break;
      case '{': {
        std::size_t j = i_ + 1;
        if (!number(j, lo)) return false;
        hi = lo;
        if (j < p_.size() && p_[j] == ',') {
          ++j;
          hi = kUnbounded;
          if (j < p_.size() && p_[j] != '}' && !number(j, hi)) return false;
        }
        if (j >= p_.size() || p_[j] != '}' || hi < lo) return false;
        i_ = j;
        break;
      }
      default: return true;
    }
    ++i_;
    if (i_ < p_.size() && p_[i_] == '?') ++i_;  // a lazy repetition matches the same strings
    return true;
  }

  bool number(std::size_t& j, std::size_t& n) const {
    const std::size_t start = j;
    n = 0;
    while (j < p_.size() && p_[j] >= '0' && p_[j] <= '9' && j - start < 6) n = n * 10 + (p_[j++] - '0');
    return j > start;
  }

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

  // \d, \s, \w and their complements.
  static bool class_escape(char e, Bytes& bytes) {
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

  // A character written with a backslash: punctuation, or a control's letter.
  static bool char_escape(char e, char& c) {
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

  // [...] after its '['.
  bool klass(bool folded, std::vector<Piece>& out) {
    Bytes bytes;
    const bool negated = i_ < p_.size() && p_[i_] == '^';
    if (negated) ++i_;
    bool first = true;
    for (;;) {
      if (i_ >= p_.size()) return false;
      char c = p_[i_];
      if (c == ']' && !first) break;
      first = false;
      ++i_;
      if (c == '[' && i_ < p_.size() && p_[i_] == ':') return false;  // [:alpha:]
      if (c == '\\') {
        if (i_ >= p_.size()) return false;
        const char e = p_[i_++];
        Bytes escaped;
        if (class_escape(e, escaped)) {
          bytes |= escaped;
          continue;
        }
        if (!char_escape(e, c)) return false;
      }
      unsigned char to = static_cast<unsigned char>(c);
      if (i_ + 1 < p_.size() && p_[i_] == '-' && p_[i_ + 1] != ']') {
        ++i_;
        char d = p_[i_++];
        if (d == '\\' && (i_ >= p_.size() || !char_escape(p_[i_++], d))) return false;
        to = static_cast<unsigned char>(d);
        if (to < static_cast<unsigned char>(c)) return false;
      }
      for (unsigned b = static_cast<unsigned char>(c); b <= to; ++b) bytes.set(b);
    }
    ++i_;                                               // ']'
    if (folded && (bytes >> 0x80).any()) return false;  // RE2 folds Latin-1's letters too
    if (folded)
      for (int c = 0; c < 256; ++c)
        if (bytes[c] && is_letter(static_cast<unsigned char>(c))) bytes.set(c ^ 0x20);
    if (negated) bytes.flip();
    if (bytes.count() > kMaxClassLits) return out.push_back(of_class(bytes)), true;
    std::vector<Lit> lits;
    for (int c = 0; c < 256; ++c)
      if (bytes[c]) lits.push_back(Lit{.s = std::string(1, static_cast<char>(c))});
    out.push_back(of_lits(std::move(lits)));
    return !out.back().lits.empty();
  }

  // (?:...), (?i:...) or (...), as pieces: a group of one branch stands for its pieces.
  bool group(bool folded, std::vector<Piece>& out) {
    ++i_;  // '('
    if (i_ < p_.size() && p_[i_] == '?') {
      if (p_.compare(i_, 2, "?:") == 0) {
        i_ += 2;
      } else if (p_.compare(i_, 3, "?i:") == 0) {
        i_ += 3;
        folded = true;
      } else {
        return false;  // another flag
      }
    }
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
      bool exact = true;
      for (const auto& b : branches) {
        exact = exact && (b.empty() || b[0].exact);
        for (const Lit& l : b.empty() ? std::vector<Lit>{Lit{}} : b[0].lits)
          if (std::find(lits.begin(), lits.end(), l) == lits.end()) lits.push_back(l);
      }
      out.push_back(of_lits(std::move(lits)));
      out.back().exact = exact;
      return true;
    }
    // Branches that each begin with strings: those strings, then what follows them in any branch.
    auto begins_with_lits = [](const std::vector<Piece>& b) { return !b.empty() && !b[0].lits.empty(); };
    if (std::all_of(branches.begin(), branches.end(), begins_with_lits)) {
      std::vector<Lit> lits;
      std::size_t first_min = kUnbounded, first_max = 0, rest_min = kUnbounded, rest_max = 0;
      Piece rest = of_run({}, 0, 0);
      rest.exact = false;
      bool exact = true;
      for (const auto& b : branches) {
        exact = exact && b[0].exact;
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
      out.back().exact = exact;
      if (!whole) return false;
      // Lengths of the whole branches, less what the strings took at most and at least.
      rest.min = rest_min >= first_max ? rest_min - first_max : 0;
      rest.max = rest_max == kUnbounded ? kUnbounded : rest_max - first_min;
      if (rest.max > 0) out.push_back(rest);
      return true;
    }
    if (!whole) return false;
    Piece any = of_run({}, kUnbounded, 0);
    any.exact = false;
    bool shaped = true;
    for (const auto& b : branches) {
      const Piece p = b.empty() ? of_run({}, 0, 0) : collapse(b);
      any.min = std::min(any.min, p.min);
      any.max = std::max(any.max, p.max);
      any.bytes |= p.bytes;
      // What the branches match, when each is one of a few shapes.
      std::vector<Shape> own;
      shaped = shaped && shapes_of(b, own) && any.shapes.size() + own.size() <= kMaxShapes;
      if (shaped) any.shapes.insert(any.shapes.end(), own.begin(), own.end());
    }
    if (!shaped) any.shapes.clear();
    any.branches = std::move(branches);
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

// Whether match_end may follow the piece through a text.
bool told(const Piece& p) {
  return p.exact || !p.again.empty() || !p.again_shapes.empty() || !p.shapes.empty() ||
         (!p.branches.empty() &&
          std::all_of(p.branches.begin(), p.branches.end(),
                      [](const std::vector<Piece>& b) { return std::all_of(b.begin(), b.end(), told); }));
}

// Notes what `p` (and each piece of its branches) may begin with.
void settle(Piece& p) {
  for (auto& branch : p.branches)
    for (Piece& q : branch) settle(q);
  p.begins.reset();
  auto first_bytes = [&](const std::vector<Lit>& lits) {
    for (const Lit& l : lits) {
      if (l.s.empty()) return false;
      const auto c = static_cast<unsigned char>(l.s[0]);
      p.begins.set(c);
      if (l.folded && is_letter(c)) p.begins.set(c ^ 0x20);
    }
    return true;
  };
  auto first_shapes = [&](const std::vector<Shape>& shapes) {
    for (const Shape& shape : shapes) {
      if (shape.empty()) return false;
      p.begins |= shape[0];
    }
    return true;
  };
  if (!p.again.empty()) {
    p.begins_known = first_bytes(p.again);
    p.may_be_empty = p.again_min == 0;
  } else if (!p.again_shapes.empty()) {
    p.begins_known = first_shapes(p.again_shapes);
    p.may_be_empty = p.again_min == 0;
    Bytes longer;
    for (const Shape& shape : p.again_shapes) (shape.size() == 1 ? p.lone : longer) |= shape[0];
    p.lone &= ~longer;
  } else if (!p.exact && !p.shapes.empty()) {
    p.begins_known = first_shapes(p.shapes);
  } else if (!p.exact && !p.branches.empty()) {
    p.begins_known = std::all_of(p.branches.begin(), p.branches.end(), [&](const std::vector<Piece>& b) {
      if (b.empty() || !b[0].begins_known || b[0].may_be_empty) return false;
      p.begins |= b[0].begins;
      return true;
    });
  } else if (p.exact && !p.lits.empty()) {
    p.begins_known = p.strings && first_bytes(p.lits);
  } else if (p.exact) {
    p.begins = p.bytes;
    p.begins_known = true;
    p.may_be_empty = p.min == 0;
  }
}

// Whether a run of bytes of `held`, the `i`-th of `pieces` (then `follow`), ends where what
// follows must begin: none of those bytes begins the next piece, nor the one after a piece
// that may match nothing, up to one that must match something or the pattern's end.
bool ends_there(const std::vector<Piece>& pieces, std::size_t i, const Piece* follow, const Bytes& held) {
  for (std::size_t j = i + 1;; ++j) {
    const Piece* next = j < pieces.size() ? &pieces[j] : follow;
    if (!next) return true;
    if (!next->begins_known || (next->begins & held).any()) return false;
    if (!next->may_be_empty) return true;
    if (j >= pieces.size()) return false;  // what follows `follow` is not known here
  }
}

// Notes, of each run of `pieces` (then `follow`) and of their branches', whether it ends where
// what follows must begin.
void mark_ends(std::vector<Piece>& pieces, const Piece* follow) {
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    Piece& p = pieces[i];
    const Piece* next = i + 1 < pieces.size() ? &pieces[i + 1] : follow;
    for (auto& branch : p.branches) mark_ends(branch, next);
    p.run_ends = ends_there(pieces, i, follow, p.exact && p.lits.empty() ? p.bytes : p.begins);
  }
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

Anchor anchor_of(std::string_view pattern) {
  Anchor a;
  std::tie(a.pieces, a.whole) = PatternReader(pattern).read();
  const auto& pieces = a.pieces;
  for (const Piece& p : pieces) a.bytes |= p.bytes;
  if (!a.whole) a.bytes.set();
  for (Piece& p : a.pieces) settle(p);
  mark_ends(a.pieces, nullptr);
  a.told = a.whole && std::all_of(pieces.begin(), pieces.end(), told);
  a.rest.assign(pieces.size() + 1, Bytes{});
  for (std::size_t i = pieces.size(); i-- > 0;) a.rest[i] = a.rest[i + 1] | pieces[i].bytes;
  if (!a.whole)
    for (Bytes& b : a.rest) b.set();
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

Forecast forecast(const Anchor& a, std::string_view text, std::size_t at, std::size_t to, std::size_t cap, Held* held) {
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const auto& pieces = a.pieces;
  std::size_t p = at;
  auto next_consuming = [&](std::size_t i) {
    while (i < pieces.size() && pieces[i].empty()) ++i;
    return i;
  };
  std::size_t i = next_consuming(0);
  for (; i < pieces.size(); i = next_consuming(i + 1)) {
    const Piece& piece = pieces[i];
    // Strings repeated that may be left out and none of which begins here: they are left out.
    if (!piece.again.empty() && piece.again_min == 0 &&
        std::none_of(piece.again.begin(), piece.again.end(),
                     [&](const Lit& l) {
                       return !l.s.empty() && p < to && kFold[static_cast<unsigned char>(l.s[0])] == kFold[t[p]];
                     }) &&
        std::none_of(piece.again.begin(), piece.again.end(), [](const Lit& l) { return l.s.empty(); }))
      continue;
    if (!piece.lits.empty()) {
      // The strings that stand here (an empty one always may, for what it asserts is not checked).
      std::size_t len = kUnbounded;
      bool several = false;
      const unsigned char here = p < to ? kFold[t[p]] : 0;
      for (const Lit& l : piece.lits) {
        if (l.text_start && p != 0) continue;
        if (!l.s.empty() &&
            (kFold[static_cast<unsigned char>(l.s[0])] != here || p + l.s.size() > to || !holds(text, p, l)))
          continue;
        several = several || (len != kUnbounded && len != l.s.size());
        len = std::min(len, l.s.size());
      }
      if (len == kUnbounded) return {false, p - at + 1};
      if (several) break;
      p += len;
      if (next_consuming(i + 1) == pieces.size() && a.whole) return {true, p - at + 1};
      continue;
    }
    const std::size_t stop = piece.max == kUnbounded || piece.max > to - p ? to : p + piece.max;
    std::size_t e = p;
    while (e < stop && e - at <= cap && piece.bytes[t[e]]) ++e;
    if (e - p < piece.min) return {false, e - at + 1};
    const std::size_t next = next_consuming(i + 1);
    if (next == pieces.size()) {
      if (a.whole) return {true, e - at + 1};  // the run ends the match
      p = e;
      break;
    }
    if (piece.min == piece.max) {
      p += piece.min;
      continue;
    }
    // The run ends where the next piece's strings begin, if none of them may begin with a byte of it.
    const Piece& after = pieces[next];
    bool told = after.strings;
    for (const Lit& l : after.lits) {
      const auto c = static_cast<unsigned char>(l.s.empty() ? 0 : l.s[0]);
      told = told && !piece.bytes[c] && !(l.folded && is_letter(c) && piece.bytes[c ^ 0x20]);
    }
    if (!told) break;
    p = e;
  }
  // Past what the pieces tell: as far as bytes that the rest of the rule may hold go.
  const Bytes& bytes = a.rest[std::min(i, pieces.size())];
  const bool known = held && held->piece == i && held->from <= p && p < held->stop;
  std::size_t e = known ? std::min(held->stop, at + cap + 1) : p;
  while (e < to && e - at <= cap && bytes[t[e]]) ++e;
  if (held && !known && (e == to || !bytes[t[e]])) *held = {p, e, i};
  return {true, e - at + 1};
}

namespace {

// A walk of pieces through a text, each taking the one stretch it can (see match_end).
class Walk {
 public:
  // What a walk tells besides an end: kUnbounded, that it cannot tell; kFails, that no match
  // begins there.
  static constexpr std::size_t kFails = kUnbounded - 1;

  Walk(std::string_view text, std::size_t at, std::size_t to)
      : text_(text), t_(reinterpret_cast<const unsigned char*>(text.data())), at_(at), to_(to) {}

  // How far the pieces read to tell that no match begins where the walk did.
  std::size_t failed_reach() const { return failed_at_ - at_ + 1; }

  // Where `pieces` end from `p`, with `follow` after them (none: the pattern's end). `split_at`,
  // when given, receives where the `split`-th piece begins.
  std::size_t walk(const std::vector<Piece>& pieces, std::size_t p, const Piece* follow,
                   std::size_t split = kUnbounded, std::size_t* split_at = nullptr) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const Piece& piece = pieces[i];
      if (i == split && split_at) *split_at = p;
      if (piece.exact && !piece.lits.empty()) {
        if (piece.begins_known && p < to_ && !piece.begins[t_[p]]) return fails(p);  // none of them begins here
        const std::size_t len = standing(piece.lits, p);
        if (len == kUnbounded) return kUnbounded;
        if (len == kNone) return fails(p);
        p += len;
        continue;
      }
      if (piece.exact) {
        const std::size_t stop = piece.max == kUnbounded || piece.max > to_ - p ? to_ : p + piece.max;
        std::size_t e = p;
        while (e < stop && piece.bytes[t_[e]]) ++e;
        if (e - p < piece.min) return e < to_ || to_ == text_.size() ? fails(e) : kUnbounded;
        if (piece.min != piece.max && !piece.run_ends) return kUnbounded;
        p = e;
        continue;
      }
      const Piece* next = i + 1 < pieces.size() ? &pieces[i + 1] : follow;
      if (!piece.again.empty()) {
        if (!piece.begins_known) return kUnbounded;
        const Bytes& begins = piece.begins;
        // The bytes that the strings taken begin with: where what follows might begin instead.
        Bytes taken;
        std::size_t count = 0;
        while (count < piece.again_max && p < to_ && begins[t_[p]]) {
          const std::size_t len = standing(piece.again, p);
          if (len == kUnbounded || len == kNone) {
            // None of the strings stands here: the repetition ends, unless one that begins so could.
            if (std::none_of(piece.again.begin(), piece.again.end(), [&](const Lit& l) {
                  return kFold[static_cast<unsigned char>(l.s[0])] == kFold[t_[p]] && holds(text_, p, l);
                }))
              break;
            return kUnbounded;
          }
          taken.set(t_[p]);
          p += len;
          ++count;
        }
        if (count < piece.again_min) return kUnbounded;
        // Where the repetition stopped at a byte that may begin one of its strings, fewer times
        // might let what follows match.
        if (p < to_ && begins[t_[p]] && next) return kUnbounded;
        if (!piece.run_ends && !ends_there(pieces, i, follow, taken)) return kUnbounded;
        continue;
      }
      if (!piece.again_shapes.empty()) {
        const Bytes& begins = piece.begins;
        Bytes taken;
        std::size_t count = 0;
        while (count < piece.again_max && p < to_ && begins[t_[p]]) {
          if (piece.lone[t_[p]]) {  // a byte of a class: no other shape begins with it
            taken.set(t_[p++]);
            ++count;
            continue;
          }
          const std::size_t len = fitting(piece.again_shapes, p);
          if (len == kUnbounded) return kUnbounded;
          if (len == 0) break;
          taken.set(t_[p]);
          p += len;
          ++count;
        }
        if (count < piece.again_min) return p < to_ || to_ == text_.size() ? fails(p) : kUnbounded;
        if (p < to_ && begins[t_[p]] && next) return kUnbounded;
        if (!piece.run_ends && !ends_there(pieces, i, follow, taken)) return kUnbounded;
        continue;
      }
      if (!piece.exact && !piece.shapes.empty()) {
        const std::size_t len = fitting(piece.shapes, p);
        if (len == kUnbounded) return kUnbounded;
        if (len == 0) return fails(p);
        p += len;
        continue;
      }
      if (!piece.exact && !piece.branches.empty()) {
        // Each branch from here: one that matches, or the longest where nothing follows.
        std::size_t end = kFails, reach = 0;
        for (const auto& branch : piece.branches) {
          const std::size_t e = walk(branch, p, next);
          if (e == kUnbounded) return kUnbounded;
          if (e == kFails) {
            reach = std::max(reach, failed_at_);
            continue;
          }
          if (end != kFails && end != e && next) return kUnbounded;
          end = end == kFails ? e : std::max(end, e);
        }
        if (end == kFails) return fails(reach);
        p = end;
        continue;
      }
      return kUnbounded;
    }
    if (split == pieces.size() && split_at) *split_at = p;
    return p;
  }

 private:
  static constexpr std::size_t kNone = kUnbounded - 2;

  std::size_t fails(std::size_t p) {
    failed_at_ = p;
    return kFails;
  }

  // The one length of the strings of `lits` that stand at `p`; kNone when none does; kUnbounded
  // when strings of different lengths do (the longest need not be the one the match takes), or
  // one may stand past the window's end.
  std::size_t standing(const std::vector<Lit>& lits, std::size_t p) const {
    std::size_t len = kNone;
    for (const Lit& l : lits) {
      if (l.text_start || l.assertion) return kUnbounded;  // what they assert is not checked here
      if (!l.s.empty() && p >= to_) {
        if (p < text_.size()) return kUnbounded;
        continue;
      }
      if (!l.s.empty() && (l.folded ? kFold[t_[p]] : t_[p]) != static_cast<unsigned char>(l.s[0])) continue;
      if (l.boundary && !at_boundary(text_, p)) continue;
      if (!holds(text_, p, l)) continue;
      if (p + l.s.size() > to_) return kUnbounded;
      if (len != kNone && len != l.s.size()) return kUnbounded;
      len = l.s.size();
    }
    return len;
  }

  // The one length of the shapes that stand at `p`: 0 when none does, kUnbounded when shapes of
  // different lengths do, or one runs past the window (it may stand or not).
  std::size_t fitting(const std::vector<Shape>& shapes, std::size_t p) const {
    std::size_t len = 0;
    for (const Shape& shape : shapes) {
      std::size_t k = 0;
      while (k < shape.size() && p + k < text_.size() && shape[k][t_[p + k]]) ++k;
      if (k < shape.size()) continue;
      if (p + k > to_ || (len != 0 && len != k)) return kUnbounded;
      len = k;
    }
    return len;
  }

  std::string_view text_;
  const unsigned char* t_;
  std::size_t at_, to_;
  std::size_t failed_at_ = 0;
};

}  // namespace

std::size_t match_end(const Anchor& a, std::string_view text, std::size_t at, std::size_t to, std::size_t split,
                      std::size_t* split_at, std::size_t* no_match) {
  if (!a.told) return kUnbounded;
  Walk walk(text, at, to);
  const std::size_t end = walk.walk(a.pieces, at, nullptr, split, split_at);
  if (end == Walk::kFails) {
    if (no_match) *no_match = walk.failed_reach();
    return kUnbounded;
  }
  return end;
}

}  // namespace orlo::account::pattern

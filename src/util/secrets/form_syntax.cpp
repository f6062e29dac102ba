/*
 * Turns the text of a pattern into a tree of nodes by recursive descent, in one pass over a cursor
 * that only moves forward. Branches are read as sequences, a sequence as atoms each with its
 * repetition, and a group leads back to branches. Each step leaves the cursor just past what it
 * read. A step that meets something it does not know returns nullopt and its callers hand that up,
 * so one such construct leaves the whole pattern without a tree.
 */
#include "util/secrets/form_syntax.hpp"

#include <utility>

namespace orlo::secrets::syntax {

namespace {

// What a backslash and `e` stand for: \d, \s, \w and their complements (the bytes).
bool class_escape(char e, Bytes& bytes) {
  const char lower = static_cast<char>(kFold[static_cast<unsigned char>(e)]);
  if (lower != 'd' && lower != 's' && lower != 'w') return false;
  for (int c = 0; c < 256; ++c) {
    const bool in = lower == 'd'   ? (c >= '0' && c <= '9')
                    : lower == 's' ? (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ')
                                   : is_word(static_cast<unsigned char>(c));
    // An upper-case `e` inverts the test: for \D, '7' is a digit and so left out, while 'x' is
    // taken in.
    bytes[c] = in != (e != lower);
  }
  return true;
}

// What a backslash and `e` stand for when it is one character: punctuation, or a control's letter
// (\t, \n, \r, \f, \v).
bool char_escape(char e, char& c) {
  switch (e) {
    case 't': c = '\t'; return true;
    case 'n': c = '\n'; return true;
    case 'r': c = '\r'; return true;
    case 'f': c = '\f'; return true;
    case 'v': c = '\v'; return true;
    default:
      // A letter or digit that gets here, as in \p or \1, has a meaning of its own or none, so it
      // is refused rather than read as itself.
      if (is_word(static_cast<unsigned char>(e)) || static_cast<unsigned char>(e) >= 0x80) return false;
      c = e;
      return true;
  }
}

// Reads at most six digits at `j` and moves past them; false when there is none. The limit keeps
// `n` from overflowing: of "1000000" the last digit stays unread, and the caller fails on it,
// finding no ',' or '}'.
bool number(std::string_view p, std::size_t& j, std::size_t& n) {
  const std::size_t start = j;
  n = 0;
  while (j < p.size() && p[j] >= '0' && p[j] <= '9' && j - start < 6) n = n * 10 + (p[j++] - '0');
  return j > start;
}

Node bytes_node(const Bytes& b, bool folded = false) {
  return Node{.kind = Node::Kind::kBytes, .bytes = b, .folded = folded};
}
Node check_node(Check c) { return Node{.kind = Node::Kind::kCheck, .check = c}; }

class Reader {
 public:
  explicit Reader(std::string_view p) : p_(p) {}

  std::optional<Node> read() {
    auto n = branches(false);
    // Branches also stop at a ')' that no group opened, so "a)" ends here with a byte left over.
    if (!n || i_ != p_.size()) return std::nullopt;
    return n;
  }

 private:
  std::optional<Node> branches(bool folded) {
    Node alt{.kind = Node::Kind::kBranches};
    for (;;) {
      auto seq = sequence(folded);
      if (!seq) return std::nullopt;
      alt.parts.push_back(std::move(*seq));
      if (i_ < p_.size() && p_[i_] == '|') {
        ++i_;
        continue;
      }
      // A lone sequence is returned without a branches node around it; "a|" has two parts, the
      // second an empty sequence.
      return alt.parts.size() == 1 ? std::move(alt.parts[0]) : std::move(alt);
    }
  }

  std::optional<Node> sequence(bool folded) {
    Node seq{.kind = Node::Kind::kSequence};
    while (i_ < p_.size() && p_[i_] != '|' && p_[i_] != ')') {
      auto a = atom(folded);
      if (!a) return std::nullopt;
      auto r = repeated(std::move(*a));
      if (!r) return std::nullopt;
      seq.parts.push_back(std::move(*r));
    }
    return seq;
  }

  bool quantifier_at(std::size_t at) const {
    return at < p_.size() && (p_[at] == '?' || p_[at] == '*' || p_[at] == '+' || p_[at] == '{');
  }

  // The repetition after an atom: ?, *, +, {n}, {n,} or {n,m}, each maybe lazy (a lazy one
  // matches the same strings, and the longest match is what is asked for).
  std::optional<Node> repeated(Node a) {
    if (!quantifier_at(i_)) return a;
    std::size_t lo = 1, hi = 1;
    switch (p_[i_]) {
      case '?': lo = 0, hi = 1; break;
      case '*': lo = 0, hi = kUnbounded; break;
      case '+': lo = 1, hi = kUnbounded; break;
      default: {
        std::size_t j = i_ + 1;
        if (!number(p_, j, lo)) return std::nullopt;
        hi = lo;
        if (j < p_.size() && p_[j] == ',') {
          ++j;
          hi = kUnbounded;
          // In {3,} the '}' follows at once and `hi` stays unbounded; in {3,5} it becomes 5.
          if (j < p_.size() && p_[j] != '}' && !number(p_, j, hi)) return std::nullopt;
        }
        if (j >= p_.size() || p_[j] != '}' || hi < lo || lo > kMaxRepeat || (hi != kUnbounded && hi > kMaxRepeat))
          return std::nullopt;
        // Left on the '}', so that the step shared with ?, * and + moves past it.
        i_ = j;
      }
    }
    ++i_;
    if (i_ < p_.size() && p_[i_] == '?') ++i_;
    // RE2 refuses a repetition of a repetition ("a**").
    if (quantifier_at(i_)) return std::nullopt;
    Node r{.kind = Node::Kind::kRepeat, .min = lo, .max = hi};
    r.parts.push_back(std::move(a));
    return r;
  }

  static std::optional<Node> letter(unsigned char c, bool folded) {
    if (folded && c >= 0x80) return std::nullopt;  // RE2 folds Latin-1's letters too
    Bytes b;
    b.set(c);
    const bool fold = folded && is_letter(c);
    // The two cases of an ASCII letter differ in this bit alone: 'k' is 0x6B, 'K' 0x4B.
    if (fold) b.set(c ^ 0x20);
    return bytes_node(b, fold);
  }

  std::optional<Node> atom(bool folded) {
    const char c = p_[i_];
    if (quantifier_at(i_)) return std::nullopt;
    // The group skips its own '(', while a class and an escape expect the cursor past their first
    // character.
    if (c == '(') return group(folded);
    ++i_;
    if (c == '[') return klass(folded);
    if (c == '.') {
      Bytes any;
      any.set().reset('\n');
      return bytes_node(any);
    }
    if (c == '^') return check_node(Check::kTextStart);
    if (c == '$') return check_node(Check::kTextEnd);
    if (c == '\\') return escape(folded);
    return letter(static_cast<unsigned char>(c), folded);
  }

  std::optional<Node> escape(bool folded) {
    if (i_ >= p_.size()) return std::nullopt;
    const char e = p_[i_++];
    if (e == 'b') return check_node(Check::kBoundary);
    if (e == 'B') return check_node(Check::kNotBoundary);
    if (e == 'A') return check_node(Check::kTextStart);
    if (e == 'z') return check_node(Check::kTextEnd);
    Bytes b;
    if (class_escape(e, b)) return bytes_node(b);
    char c = 0;
    if (!char_escape(e, c)) return std::nullopt;
    return letter(static_cast<unsigned char>(c), folded);
  }

  // [...] after its '[': both cases of its letters under (?i:), the other bytes after '^'.
  std::optional<Node> klass(bool folded) {
    Bytes bytes;
    const bool negated = i_ < p_.size() && p_[i_] == '^';
    if (negated) ++i_;
    for (bool first = true;; first = false) {
      if (i_ >= p_.size()) return std::nullopt;
      char c = p_[i_];
      // A ']' in first place, also after '^', is a member: "[]a]" holds ']' and 'a'.
      if (c == ']' && !first) break;
      ++i_;
      if (c == '[' && i_ < p_.size() && p_[i_] == ':') return std::nullopt;  // [:alpha:]
      if (c == '\\') {
        if (i_ >= p_.size()) return std::nullopt;
        const char e = p_[i_++];
        Bytes escaped;
        if (class_escape(e, escaped)) {
          bytes |= escaped;
          // A class escape never begins a range: in [\d-a] the '-' and the 'a' are plain members.
          continue;
        }
        if (!char_escape(e, c)) return std::nullopt;
      }
      unsigned char to = static_cast<unsigned char>(c);
      // A '-' just before the closing ']' is a member too: "[a-]" holds 'a' and '-'.
      if (i_ + 1 < p_.size() && p_[i_] == '-' && p_[i_ + 1] != ']') {
        ++i_;
        char d = p_[i_++];
        if (d == '\\' && (i_ >= p_.size() || !char_escape(p_[i_++], d))) return std::nullopt;
        to = static_cast<unsigned char>(d);
        if (to < static_cast<unsigned char>(c)) return std::nullopt;
      }
      // The counter is wider than a byte, since one of a byte would wrap to 0 after 0xFF and never
      // end a range up to there.
      for (unsigned b = static_cast<unsigned char>(c); b <= to; ++b) bytes.set(b);
    }
    ++i_;                                                      // ']'
    if (folded && (bytes >> 0x80).any()) return std::nullopt;  // RE2 folds Latin-1's letters too
    if (folded)
      for (int c = 0; c < 256; ++c)
        if (bytes[c] && is_letter(static_cast<unsigned char>(c))) bytes.set(c ^ 0x20);
    // Inverted last, so that (?i:[^a]) leaves out both 'a' and 'A'; inverted before the folding,
    // 'A' would bring 'a' back.
    if (negated) bytes.flip();
    return bytes_node(bytes);
  }

  // (?:...), (?i:...) or (...).
  std::optional<Node> group(bool folded) {
    ++i_;  // '('
    if (i_ < p_.size() && p_[i_] == '?') {
      if (p_.compare(i_, 2, "?:") == 0) {
        i_ += 2;
      } else if (p_.compare(i_, 3, "?i:") == 0) {
        i_ += 3;
        // This changes the group's own copy, so in "(?i:a)b" the 'b' keeps its case, while groups
        // nested inside inherit the folding.
        folded = true;
      } else {
        return std::nullopt;  // another flag, or a named group
      }
    }
    auto n = branches(folded);
    if (!n || i_ >= p_.size() || p_[i_] != ')') return std::nullopt;
    ++i_;
    // The group adds no node of its own: in "(?:ab)+" the repetition holds the sequence directly.
    return n;
  }

  // A view, so the pattern's text must outlive the reader; the tree keeps no reference to it.
  std::string_view p_;
  std::size_t i_ = 0;
};

}  // namespace

std::optional<Node> read(std::string_view pattern) { return Reader(pattern).read(); }

}  // namespace orlo::secrets::syntax

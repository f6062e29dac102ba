// The anchors of random patterns held against RE2: wherever RE2's anchored, longest match begins,
// the anchor must say that a match may begin there, or the rule would be missed.
#include "util/secrets/form_pattern.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <string>
#include <vector>

#include "util/secrets/form_syntax.hpp"

namespace {

using orlo::secrets::pattern::Anchor;
using orlo::secrets::pattern::at_boundary;
using orlo::secrets::pattern::holds;

// A random pattern of the syntax the reader knows, over a few bytes that texts are made of.
class Patterns {
 public:
  explicit Patterns(std::mt19937& rng) : rng_(rng) {}

  std::string sequence(int depth) {
    std::string out;
    for (int n = 1 + pick(3); n > 0; --n) out += repeated(depth);
    return out;
  }

 private:
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  std::string repeated(int depth) {
    // What RE2 refuses ("a+*") is left out by the test.
    static const std::vector<std::string> kRepeats = {"", "", "", "?", "*", "+", "{2}", "{1,3}", "{0,2}", "{2,}", "*?"};
    return atom(depth) + kRepeats[pick(static_cast<int>(kRepeats.size()))];
  }

  std::string atom(int depth) {
    static const std::vector<std::string> kAtoms = {
        "a",   "b",   "A", "-",   ":",   "1",   " ", "ab", "[ab]", "[^a]", "[a-c1]", "\\d",
        "\\w", "\\s", ".", "\\.", "\\b", "\\B", "^", "$",  "\\A",  "\\z",  "[A-Z]",  "[a-z0-9]+"};
    if (depth > 0 && pick(4) == 0) {
      std::string g = pick(3) == 0 ? "(?i:" : "(?:";
      for (int n = 1 + pick(3); n > 0; --n) g += sequence(depth - 1) + (n > 1 ? "|" : "");
      return g + ")";
    }
    return kAtoms[pick(static_cast<int>(kAtoms.size()))];
  }

  std::mt19937& rng_;
};

// Whether the anchor tells that a match may begin at `q` of `text`.
bool admits(const Anchor& a, const std::string& text, std::size_t q) {
  if (a.text_start && q == 0) return true;
  if (a.boundary && !at_boundary(text, q)) return false;
  auto string_at = [&](std::size_t p) {
    for (const auto& l : a.strings)
      if (holds(text, p, l)) return true;
    return false;
  };
  if (a.back) {
    if (q >= text.size() || !a.first[static_cast<unsigned char>(text[q])]) return false;
    for (std::size_t p = q + 1; p <= text.size(); ++p) {
      if (p - q >= a.lo && string_at(p)) return true;
      if (p == text.size() || !a.run[static_cast<unsigned char>(text[p])]) return false;
    }
    return false;
  }
  for (std::size_t d = a.lo; d <= a.hi && q + d <= text.size(); ++d)
    if (string_at(q + d)) return true;
  return false;
}

}  // namespace

TEST(FormPattern, RandomPatternsAnchorEveryMatchRe2Finds) {
  re2::RE2::Options options;
  options.set_encoding(re2::RE2::Options::EncodingLatin1);
  options.set_longest_match(true);
  options.set_log_errors(false);
  const std::string alphabet = "abcAB1-_: .\n";
  std::mt19937 rng(31);
  Patterns patterns(rng);
  int anchored = 0;
  for (int n = 0; n < 2000; ++n) {
    const std::string p = patterns.sequence(2);
    const re2::RE2 re(p, options);
    if (!re.ok()) continue;
    const auto tree = orlo::secrets::syntax::read(p);
    ASSERT_TRUE(tree) << p;
    const Anchor a = orlo::secrets::pattern::anchor_of(*tree);
    if (a.strings.empty()) continue;  // searched for, not tried by place
    ++anchored;
    for (int t = 0; t < 30; ++t) {
      std::string text;
      for (std::size_t k = rng() % 16; k > 0; --k) text += alphabet[rng() % alphabet.size()];
      for (std::size_t q = 0; q <= text.size(); ++q) {
        re2::StringPiece m;
        if (!re.Match(re2::StringPiece(text), q, text.size(), re2::RE2::ANCHOR_START, &m, 1)) continue;
        if (!m.empty()) {
          ASSERT_TRUE(a.begins[static_cast<unsigned char>(text[q])]) << p << " at " << q << " in «" << text << "»";
        }
        ASSERT_TRUE(admits(a, text, q)) << p << " at " << q << " in «" << text << "»";
      }
    }
  }
  // Most patterns have strings to be found by: the test reads their anchors, not only their trees.
  EXPECT_GT(anchored, 500);
}

/*
 * Holds the UTF-8 helpers to one idea of what is well formed. Validity and repair are checked on
 * the same byte strings, encoding is checked by decoding its result, and prefixes are checked to
 * be counted in characters, not bytes.
 */
#include "util/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace utf8 = orlo::utf8;

// U+FFFD in its three UTF-8 bytes. Being a std::string, it can be joined with + to spell several
// replacements in a row.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8, WellFormedAndReplacedByTheSameRule) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
    std::string lossy;  // each ill-formed subpart becomes one U+FFFD
  };
  // The number of replacements follows from how far a sequence could still have been well formed.
  // E2 82 is a correct start, so cut short it gives one. E0 allows only A0 to BF next, so in E0 80
  // AF each byte is replaced alone, giving three. The "b" after F0 9F 98 is a separate literal
  // because \x98b would be read as a single escape.
  const std::vector<Case> cases = {
      {"empty", "", true, ""},
      {"ascii past the eight-byte fast path", "0123456789abcdef!", true, "0123456789abcdef!"},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true,
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"last scalar value U+10FFFF", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
      {"highest below the surrogates U+D7FF", "\xED\x9F\xBF", true, "\xED\x9F\xBF"},
      {"overlong two bytes", "\xC0\xAF", false, kFffd + kFffd},
      {"overlong three bytes", "\xE0\x80\xAF", false, kFffd + kFffd + kFffd},
      {"overlong four bytes", "\xF0\x80\x80\xAF", false, kFffd + kFffd + kFffd + kFffd},
      {"high surrogate U+D800", "\xED\xA0\x80", false, kFffd + kFffd + kFffd},
      {"low surrogate U+DFFF", "\xED\xBF\xBF", false, kFffd + kFffd + kFffd},
      {"truncated at the end", "a\xE2\x82", false, "a" + kFffd},
      {"truncated before ascii", std::string("\xF0\x9F\x98") + "b", false, kFffd + "b"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false, kFffd + kFffd + kFffd + kFffd},
      {"lead byte F5", "\xF5\x80", false, kFffd + kFffd},
      {"lone continuation after eight ascii", "abcdefgh\x80", false, "abcdefgh" + kFffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::valid(c.text), c.valid) << c.name;
    EXPECT_EQ(utf8::lossy(c.text), c.lossy) << c.name;
    // Repaired text has to pass the check itself, whatever the input was.
    EXPECT_TRUE(utf8::valid(utf8::lossy(c.text))) << c.name;
  }
}

TEST(Utf8, DecodesAndEncodesScalarValues) {
  // The values cover all four encoded lengths. U+FFFD is among them because a real one in the text
  // must decode as valid, not be taken for a sign of bad input; NUL must still take one byte.
  for (char32_t cp : {U'\0', U'A', U'\u00E9', U'\u20AC', U'\uFFFD', U'\U0001F600', U'\U0010FFFF'}) {
    std::string text;
    utf8::append(text, cp);
    const auto seq = utf8::next(text, 0);
    EXPECT_TRUE(seq.valid) << static_cast<unsigned>(cp);
    EXPECT_EQ(seq.length, text.size()) << static_cast<unsigned>(cp);
    EXPECT_EQ(seq.code_point, cp);
  }
}

TEST(Utf8, PrefixCountsCharactersAndNeverSplitsOne) {
  // Two characters here are three bytes, since the accented letter takes two.
  EXPECT_EQ(utf8::prefix("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(utf8::prefix("\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 1), "\xF0\x9F\x98\x80");
  // A count beyond the end gives the whole text.
  EXPECT_EQ(utf8::prefix("ab", 5), "ab");
  EXPECT_EQ(utf8::prefix("a\xE2\x82", 2), "a\xE2\x82");  // a truncated tail counts as one character
}

}  // namespace

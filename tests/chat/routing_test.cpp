/*
 * Runs classify_message and strip_route_prefix over tables of messages with the answer expected
 * for each. The two treat the prefix differently: "@Cloud hello" is classified as cloud whatever
 * its capitals, yet strip_route_prefix leaves it whole, because it takes off just the exact
 * lower-case form. A failed row is reported by its name or message, and the rows after it still
 * run.
 */
#include "chat/routing.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orlo::chat {
namespace {

std::string words(int n, const std::string& word = "hello") {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " " : "") + word;
  return out;
}

TEST(Routing, ClassifiesByPrefixLengthAndPhrases) {
  struct Case {
    std::string name;
    // Held as a string and not a view because several rows build it with words(), whose
    // temporaries are gone once the table is initialised.
    std::string message;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {"empty", "", "local"},
      {"prefix without its space", "@cloud", "local"},
      {"cloud prefix in capitals", "@CLOUD hello", "cloud"},
      {"cloud prefix mixed case", "@Cloud hello", "cloud"},
      {"cloud prefix wins over quick phrases", "@cloud thanks", "cloud"},
      {"quick prefix wins over length and phrases", "@quick " + words(100, "plan"), "local"},
      {"exactly 40 words", words(40), "local"},
      {"41 words", words(41), "cloud"},
      {"words split by any Unicode white space", words(20) + "\u3000" + words(20) + "\u2028x", "cloud"},
      {"no-break space separates words", words(40, "a\u00a0b"), "cloud"},
      {"leading, trailing and repeated white space", "\u3000\t" + words(40) + " \u2028\u00a0\n", "local"},
      {"zero-width spaces do not split words",
       [] {
         std::string s;
         // Sixty letters, each followed by U+200B: if that split words, this would be 60 of them,
         // past the limit of 40, and the row would give cloud.
         for (int i = 0; i < 60; ++i) s += "x\u200b";
         return s;
       }(),
       "local"},
      {"only white space counts no word", " \t\r\n\u3000\u0085\u2029\u202f ", "local"},
      {"one quick against one complex", "What's the plan?", "local"},
      {"two complex against one quick", "Summarize today's report", "cloud"},
      {"a phrase counts once however often", "Check check check the design", "local"},
      {"phrases inside longer words", "everyone on the planet", "cloud"},
      {"quick phrases inside words", "showcase my account plan", "local"},
      // Full mapping: U+0130 becomes "i" and a combining dot, so "is my" is no longer there.
      {"full lower-casing of a dotted capital I", "\u0130S MY REPORT", "cloud"},
      {"simple capitals lower-case", "IS MY REPORT", "local"},
      {"capital apostrophe phrases", "HOW'S IT GOING? Draft it", "local"},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_message(c.message), c.expected) << c.name;
}

// One prefix goes, together with its space: "@quick @cloud hi" keeps "@cloud hi", and "@quick "
// leaves an empty text. Without that space, or with a tab in its place, nothing is removed.
TEST(Routing, StripsOneExactPrefix) {
  struct Case {
    std::string_view message;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {"@cloud hello", "hello"},
      {"@quick @cloud hi", "@cloud hi"},
      {"@quick ", ""},
      {"@quick", "@quick"},
      {"@Cloud hello", "@Cloud hello"},
      {"@cloud\thello", "@cloud\thello"},
      {"hello @cloud x", "hello @cloud x"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_route_prefix(c.message), c.expected) << c.message;
}

}  // namespace
}  // namespace orlo::chat

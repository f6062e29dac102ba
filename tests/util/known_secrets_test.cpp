/*
 * Checks that values given to remember_secret come out of mask_known_secrets as [redacted].
 * Remembered values outlive the call that adds them, so tests and table rows start by forgetting
 * what earlier ones left. Beyond plain matching, the tests cover the limit on how many values are
 * kept, the time taken on long texts and use from several threads.
 */
#include "util/known_secrets.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using orlo::forget_known_secrets;
using orlo::mask_known_secrets;
using orlo::remember_secret;

namespace {

class KnownSecrets : public ::testing::Test {
 protected:
  void SetUp() override { forget_known_secrets(); }
  void TearDown() override { forget_known_secrets(); }
};

}  // namespace

TEST_F(KnownSecrets, EveryOccurrenceOfARememberedValueIsMaskedWhateverItsShape) {
  struct Case {
    const char* name;
    std::vector<std::string> remembered;
    std::string text;
    std::string expected;
  };
  // In the overlap row the first value covers bytes 1 to 10 of the text and the second bytes 7 to
  // 16; masking one after the other would leave part of the second readable.
  const std::vector<Case> cases = {
      {"a value of no known form", {"q7Zt-9xPw!Lm"}, "key q7Zt-9xPw!Lm refused", "key [redacted] refused"},
      {"each occurrence", {"fake-value-1"}, "fake-value-1/fake-value-1 x", "[redacted]/[redacted] x"},
      {"one value a prefix of another: the longer goes whole",
       {"fake-prefix", "fake-prefix-and-more"},
       "a fake-prefix-and-more b fake-prefix c",
       "a [redacted] b [redacted] c"},
      {"overlapping values become one mask", {"abcdefgh12", "gh12345678"}, "<abcdefgh12345678>", "<[redacted]>"},
      {"values with quotes, blanks and a line feed", {"it's \"a\"\nsecret"}, "x it's \"a\"\nsecret y", "x [redacted] y"},
      {"a short value is not remembered", {"1234567"}, "pin 1234567", "pin 1234567"},
      {"eight bytes are", {"12345678"}, "pin 12345678", "pin [redacted]"},
      {"a text without any", {"fake-value-2"}, "fake-value-", "fake-value-"},
      {"bytes of no character", {std::string("\xff\x00zzzzzzzz", 10)}, std::string("a\xff\x00zzzzzzzzb", 12),
       "a[redacted]b"},
  };
  for (const auto& c : cases) {
    // SetUp runs once for the whole table, so values of earlier rows would otherwise still be
    // masked here.
    forget_known_secrets();
    for (const auto& v : c.remembered) remember_secret(v);
    EXPECT_EQ(mask_known_secrets(c.text), c.expected) << c.name;
  }
}

TEST_F(KnownSecrets, TheValueRememberedLongestAgoIsForgottenBeyondTheLimit) {
  auto value = [](std::size_t i) { return "fake-secret-" + std::to_string(i); };
  for (std::size_t i = 0; i < orlo::kMostKnownSecrets; ++i) remember_secret(value(i));
  remember_secret(value(0));  // read again: now the most recent
  // One value more than the limit: value(1) is now the oldest, because value(0) was renewed, so it
  // alone is dropped and stays readable below.
  remember_secret(value(orlo::kMostKnownSecrets));
  EXPECT_EQ(mask_known_secrets(value(0) + " " + value(1) + " " + value(orlo::kMostKnownSecrets)),
            "[redacted] " + value(1) + " [redacted]");
}

TEST_F(KnownSecrets, HostileValuesAndTextsAreMaskedInLinearTime) {
  // Values that nearly match everywhere: runs of one letter ending in another.
  for (std::size_t n = 8; n < 8 + 300; ++n) remember_secret(std::string(n, 'a') + "b");
  const std::string text(4u << 20, 'a');
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(mask_known_secrets(text), text);
  // The final b completes all 300 values at once; the longest, 307 letters a and the b, decides
  // where the single mask begins.
  EXPECT_EQ(mask_known_secrets(text + "b"), std::string(text.size() - 307, 'a') + "[redacted]");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(KnownSecrets, ValuesAreRememberedWhileOtherThreadsMask) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) {  // 400 values in all: none is forgotten
        // The "-value" ending keeps one value from being the beginning of another, as "fake-0-1"
        // would be of "fake-0-10".
        const std::string v = "fake-" + std::to_string(t) + "-" + std::to_string(i) + "-value";
        remember_secret(v);
        EXPECT_EQ(mask_known_secrets("<" + v + ">"), "<[redacted]>");
      }
    });
  for (auto& th : threads) th.join();
}

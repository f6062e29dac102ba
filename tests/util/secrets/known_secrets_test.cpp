#include "util/secrets/known_secrets.hpp"

#include <gtest/gtest.h>

#include "support/time_scale.hpp"
#include "util/base64.hpp"
#include "util/utf8.hpp"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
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
  const std::vector<Case> cases = {
      {"a value of no known form", {"q7Zt-9xPw!Lm"}, "key q7Zt-9xPw!Lm refused", "key [redacted] refused"},
      {"each occurrence", {"fake-value-1"}, "fake-value-1/fake-value-1 x", "[redacted]/[redacted] x"},
      {"one value a prefix of another: the longer goes whole",
       {"fake-prefix", "fake-prefix-and-more"},
       "a fake-prefix-and-more b fake-prefix c",
       "a [redacted] b [redacted] c"},
      {"overlapping values become one mask", {"abcdefgh12", "gh12345678"}, "<abcdefgh12345678>", "<[redacted]>"},
      {"values with quotes, blanks and a line feed",
       {"it's \"a\"\nsecret"},
       "x it's \"a\"\nsecret y",
       "x [redacted] y"},
      {"a short value is not remembered", {"1234567"}, "pin 1234567", "pin 1234567"},
      {"eight bytes are", {"12345678"}, "pin 12345678", "pin [redacted]"},
      {"a text without any", {"fake-value-2"}, "fake-value-", "fake-value-"},
      {"bytes of no character",
       {std::string("\xff\x00zzzzzzzz", 10)},
       std::string("a\xff\x00zzzzzzzzb", 12),
       "a[redacted]b"},
  };
  for (const auto& c : cases) {
    forget_known_secrets();
    for (const auto& v : c.remembered) remember_secret(v);
    EXPECT_EQ(mask_known_secrets(c.text), c.expected) << c.name;
    forget_known_secrets();
    orlo::remember_secrets(c.remembered);  // all at once, as a source read at start gives them
    EXPECT_EQ(mask_known_secrets(c.text), c.expected) << c.name << ", remembered at once";
  }
}

TEST_F(KnownSecrets, EveryStoredValueStaysMaskedAndFormerOnesUpToTheLimit) {
  auto value = [](std::size_t i) { return "fake-secret-" + std::to_string(i); };
  auto entry = [](std::size_t i) { return "cloud.entry" + std::to_string(i); };
  // More entries than any bound of former values: none that is still stored is forgotten.
  const std::size_t stored = orlo::kMostFormerSecrets + 88;
  for (std::size_t i = 0; i < stored; ++i) orlo::remember_stored_secret(entry(i), value(i));
  for (std::size_t i = 0; i < stored; ++i) ASSERT_EQ(mask_known_secrets("<" + value(i) + ">"), "<[redacted]>") << i;

  // A replaced or deleted value stays masked while it is among the most recent former ones.
  orlo::remember_stored_secret(entry(0), "fake-replacement-0");
  orlo::forget_stored_secret(entry(1));
  EXPECT_EQ(mask_known_secrets(value(0) + " " + value(1) + " fake-replacement-0"), "[redacted] [redacted] [redacted]");
  for (std::size_t i = 2; i < 2 + orlo::kMostFormerSecrets; ++i)
    orlo::remember_stored_secret(entry(i), "fake-new-" + value(i));
  // One past the bound is dropped by the next whole build of the masks, which a new value makes
  // once those since the last make a quarter of all: until then it is still masked.
  const auto builds = orlo::known_secrets_matcher_stats().whole_builds;
  for (std::size_t i = 0; orlo::known_secrets_matcher_stats().whole_builds == builds; ++i) {
    ASSERT_LT(i, 2 * stored) << "no whole build";
    orlo::remember_stored_secret(entry(stored - 1), "fake-later-" + std::to_string(i));
  }
  EXPECT_EQ(mask_known_secrets(value(0) + " " + value(2 + orlo::kMostFormerSecrets - 1)), value(0) + " [redacted]");
}

TEST_F(KnownSecrets, ManyChangesOfALongKeyKeepTheMasksSmallAndRebuildFewTimes) {
  // A key of the size of a session token changed 600 times: the former values are kept up to
  // their bound, each in the masks by no more than what tells it from the others; the masks of
  // all are rebuilt only when the changes since make a quarter of them.
  std::mt19937 rng(9);
  auto key = [&] {
    std::string v(1536, 'x');
    for (auto& c : v) c = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[rng() % 64];
    return v;
  };
  // A sanitizer makes each build some fifty times slower: there fewer changes check the bounds.
  const int changes = orlo::testing::kTimeScale == 1 ? 600 : 120;
  // The builds of this test alone: the count runs for the whole process.
  const std::uint64_t builds_before = orlo::known_secrets_matcher_stats().whole_builds;
  std::size_t largest = 0;
  std::string last;
  for (int i = 0; i < changes; ++i) {
    last = key();
    orlo::remember_stored_secret("session.token", last);
    largest = std::max(largest, orlo::known_secrets_matcher_stats().bytes);
  }
  const auto stats = orlo::known_secrets_matcher_stats();
  // Some ten encodings of each of 513 values, each some 20 nodes of 28 bytes: under 8 MiB, where
  // the whole values would take some 250 MiB.
  EXPECT_LT(largest, std::size_t{8} << 20);
  EXPECT_LE(stats.whole_builds - builds_before, static_cast<std::uint64_t>(changes / 10 + 30)) << changes << " changes";
  EXPECT_EQ(mask_known_secrets("a " + last + " b"), "a [redacted] b");
  EXPECT_EQ(mask_known_secrets("a " + last.substr(0, 1535) + "! b"), "a " + last.substr(0, 1535) + "! b");
}

TEST_F(KnownSecrets, AValueIsMaskedAlsoPercentEncodedAndJsonEscaped) {
  remember_secret("fake key/+&=\"quoted\"\nline \xC3\xA9");
  const std::vector<std::string> copies = {
      "fake%20key%2F%2B%26%3D%22quoted%22%0Aline%20%C3%A9",  // a URL's
      "fake%20key%2f%2b%26%3d%22quoted%22%0aline%20%c3%a9",  // in lower case
      "fake+key%2F%2B%26%3D%22quoted%22%0Aline+%C3%A9",      // a form's
      "fake key/+&=\\\"quoted\\\"\\nline \xC3\xA9",          // JSON's
      "fake key/+&=\\\"quoted\\\"\\nline \\u00e9",           // JSON's in ASCII
      "fake key\\/+&=\\\"quoted\\\"\\nline \\u00e9",         // and with its slashes escaped
  };
  for (const auto& copy : copies) EXPECT_EQ(mask_known_secrets("a " + copy + " b"), "a [redacted] b") << copy;
}

TEST_F(KnownSecrets, AValueIsMaskedInAnyCaseWithItsSlashesKeptAndWithWhatJsonEscapes) {
  remember_secret("Fake/Key+q7Zt 9xPw");
  remember_secret("fake\\back\"quote-9xPw");
  const std::vector<std::string> copies = {
      "FAKE/KEY+Q7ZT 9XPW",                 // upper-cased
      "fake/key+q7zt 9xpw",                 // lower-cased
      "Fake/Key+q7Zt%209xPw",               // as encodeURI writes it
      "Fake/Key%2Bq7Zt%209xPw",             // a path's, with only '/' kept
      "FAKE/KEY%2bQ7ZT%209XPW",             // in any case
      "fake\\\\back\\\"quote-9xPw",  // JSON's: the backslash and the quote escaped
      "fake%5Cback%22quote-9xPw",           // a URL's
  };
  for (const auto& copy : copies) EXPECT_EQ(mask_known_secrets("a " + copy + " b"), "a [redacted] b") << copy;
}

TEST_F(KnownSecrets, AValueIsMaskedInBase64WhereverItStandsInWhatIsEncoded) {
  // Inside a longer text that is encoded (a Basic credential "user:value", a config file), the
  // value starts at any of three offsets of a base64 group: only the symbols that mix in the
  // bytes around it stay.
  const std::string value = "q7Zt-9xPw!Lm-fake-value";
  remember_secret(value);
  for (const std::string before : {"", "a", "ad", "ada:", "user:"})
    for (const std::string after : {"", "x", "\n\n"}) {
      for (const bool url : {false, true}) {
        std::string encoded = orlo::base64_encode(before + value + after);
        if (url)
          for (auto& c : encoded) c = c == '+' ? '-' : c == '/' ? '_' : c;
        const std::string masked = mask_known_secrets("Basic " + encoded + " sent");
        const std::size_t at = masked.find("[redacted]");
        ASSERT_NE(at, std::string::npos) << before << "|" << after << ": " << masked;
        // What stays: the symbols of `before` (4 for 3 bytes, and one that mixes) and those of `after`.
        EXPECT_LE(at - 6, (before.size() * 4 + 2) / 3 + 1) << masked;
        EXPECT_LE(masked.size() - at - 10 - 5, (after.size() * 4 + 2) / 3 + 3) << masked;
      }
    }
}

TEST_F(KnownSecrets, AQuotedExcerptIsMaskedBeforeItIsCut) {
  // A cut through a value would leave a beginning that no mask knows any more.
  remember_secret("q7Zt-9xPw!Lm-fake-value");
  EXPECT_EQ(orlo::utf8::excerpt("refused q7Zt-9xPw!Lm-fake-value by the server", 16), "refused [redacte\u2026");
  EXPECT_EQ(orlo::utf8::excerpt("key q7Zt-9xPw!Lm-fake-value", 100), "key [redacted]");
}

TEST_F(KnownSecrets, HostileValuesAndTextsAreMaskedInLinearTime) {
  // Values that nearly match everywhere: runs of one letter ending in another.
  for (std::size_t n = 8; n < 8 + 300; ++n) remember_secret(std::string(n, 'a') + "b");
  const std::string text(4u << 20, 'a');
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(mask_known_secrets(text), text);
  EXPECT_EQ(mask_known_secrets(text + "b"), std::string(text.size() - 307, 'a') + "[redacted]");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(KnownSecrets, ALogLineNeverWaitsForTheMasksToBeRebuilt) {
  // 512 values of the size of a session token, remembered one by one while another thread masks
  // lines: each rebuild is made aside and swapped in, so no line waits for one. A line during
  // which the machine gave the thread's processor to other work (an involuntary switch, which
  // waiting for a lock is not) says nothing of the masking and is not counted.
  using clock = std::chrono::steady_clock;
  auto involuntary_switches = [] {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return u.ru_nivcsw;
  };
  std::atomic<bool> done{false};
  clock::duration worst{};
  int lines = 0, counted = 0;
  std::thread masker([&] {
    const std::string line = "GET /v1/items?page=2 answered 200 in 14 ms";
    while (!done.load()) {
      const long switches = involuntary_switches();
      const auto started = clock::now();
      EXPECT_EQ(mask_known_secrets(line), line);
      const auto took = clock::now() - started;
      ++lines;
      if (involuntary_switches() != switches) continue;
      ++counted;
      worst = std::max(worst, took);
    }
  });
  // A sanitizer makes each rebuild some fifty times slower: there fewer values check the handling.
  const int values = orlo::testing::kTimeScale == 1 ? 512 : 64;
  std::mt19937 rng(5);
  for (int i = 0; i < values; ++i) {
    std::string v(1536, 'x');
    for (auto& c : v) c = static_cast<char>('a' + rng() % 26);
    orlo::remember_stored_secret("session." + std::to_string(i), v);
  }
  done = true;
  masker.join();
  using ms = std::chrono::duration<double, std::milli>;
  ASSERT_GT(counted, 0) << lines << " lines, each beside other work";
  EXPECT_LE(worst, std::chrono::milliseconds(5) * orlo::testing::kTimeScale)
      << "worst stall " << ms(worst).count() << " ms in " << counted << " of " << lines << " lines";
}

TEST_F(KnownSecrets, ValuesAreRememberedWhileOtherThreadsMask) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) {  // 400 values in all: none is forgotten
        const std::string v = "fake-" + std::to_string(t) + "-" + std::to_string(i) + "-value";
        remember_secret(v);
        EXPECT_EQ(mask_known_secrets("<" + v + ">"), "<[redacted]>");
      }
    });
  for (auto& th : threads) th.join();
}

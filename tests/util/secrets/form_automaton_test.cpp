// The automaton of a pattern held against RE2's own anchored, longest match, at every place of
// texts made to reach every corner of the syntax it reads.
#include "util/secrets/form_automaton.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <string>
#include <vector>

#include "support/fake_secrets.hpp"
#include "support/hostile_texts.hpp"

namespace {

using orlo::secrets::automaton::Automaton;
using orlo::secrets::automaton::kNoMatch;

re2::RE2::Options options() {
  re2::RE2::Options o;
  o.set_encoding(re2::RE2::Options::EncodingLatin1);
  o.set_longest_match(true);
  o.set_log_errors(false);
  return o;
}

// What RE2 finds from `at`, reading up to `to`: the end of the match, or kNoMatch.
std::size_t re2_end(const re2::RE2& re, const std::string& text, std::size_t at, std::size_t to) {
  re2::StringPiece m;
  if (!re.Match(re2::StringPiece(text), at, to, re2::RE2::ANCHOR_START, &m, 1)) return kNoMatch;
  return at + m.size();
}

// Every place of `text`, read to its end and to a few bytes on: the same end as RE2's, read no
// further than `to` and its next byte.
void expect_agrees(const std::string& pattern, const Automaton& a, const re2::RE2& re, const std::string& text,
                   std::mt19937& rng) {
  for (std::size_t at = 0; at <= text.size(); ++at)
    for (const std::size_t to : {text.size(), std::min(text.size(), at + rng() % 24)}) {
      const Automaton::Try t = a.longest(text, at, to);
      ASSERT_EQ(t.end, re2_end(re, text, at, to)) << pattern << " at " << at << " to " << to << " in «" << text << "»";
      ASSERT_LE(t.reach, to - at + 1) << pattern;
      if (t.end != kNoMatch) {
        ASSERT_GE(at + t.reach, t.end) << pattern;
      }
    }
}

}  // namespace

TEST(FormAutomaton, EveryPlaceOfSmallTextsMatchesAsRe2Does) {
  // Each corner of the syntax: checks of a place at either end and inside, folded case, optional
  // and bounded repetitions, empty branches, and a dot (which does not take a line's end).
  const std::vector<std::string> patterns = {R"(\bab)",          R"(ab\b)",
                                             R"(a\Bb)",          R"(^ab)",
                                             R"(ab$)",           R"(\Aa|b\z)",
                                             R"((?i:aB)c)",      R"((?i:[^a])+)",
                                             R"(a{2,3}b)",       R"((?:ab|a)(?:bc)?)",
                                             R"((?:a|)+b)",      R"(x*?y)",
                                             R"([a-c]{0,2}\b)",  R"(.\n?)",
                                             R"((?:^|[ \t])-u)", R"(\d{3}(?:-\d)?)",
                                             R"((?:%2[Ff]|/)+)", R"([^\s/]*:[^\s]*@)",
                                             R"(\w+\W)",         R"((a|b\b|c$)*x?)"};
  const std::string alphabet = "abcABxy-_ \t\n%2F/019:@";
  std::mt19937 rng(5);
  for (const auto& p : patterns) {
    const auto a = Automaton::build(p);
    ASSERT_TRUE(a) << p;
    const re2::RE2 re(p, options());
    ASSERT_TRUE(re.ok()) << p;
    for (int n = 0; n < 400; ++n) {
      std::string text;
      for (std::size_t k = rng() % 13; k > 0; --k) text += alphabet[rng() % alphabet.size()];
      expect_agrees(p, *a, re, text, rng);
    }
  }
}

TEST(FormAutomaton, EveryRuleOfTheTableHasOneThatMatchesAsRe2Does) {
  // Every rule whole and its lead, at every place of fakes of the forms packed together and of
  // the messages made to slow a search down.
  const auto forms = orlo::secrets::secret_forms();
  const std::vector<std::string> joins = {"", " ", "\n", ":", "@", "/", "?", "&", "=", "'", "%20", " then "};
  std::mt19937 rng(13);
  std::vector<std::string> texts;
  for (int n = 0; n < 12; ++n) {
    std::string text;
    while (text.size() < 400)
      text += orlo::testing::make_fake(forms[rng() % forms.size()].example, rng).text + joins[rng() % joins.size()];
    texts.push_back(std::move(text));
  }
  for (const auto& h : orlo::testing::hostile_texts()) {
    if (h.make) continue;
    texts.emplace_back(h.lead);
    while (texts.back().size() < 64) texts.back().append(h.unit);
  }
  for (const auto& f : forms) {
    std::string whole = "(?:";
    whole.append(f.lead).append(")(?:").append(f.secret).append(")").append(re2::RE2::QuoteMeta(f.tail));
    const std::vector<std::string> patterns = {whole, std::string(f.lead)};
    for (const std::string& p : patterns) {
      if (p.empty()) continue;
      const auto a = Automaton::build(p);
      ASSERT_TRUE(a) << f.name << ": " << p;
      const re2::RE2 re(p, options());
      const std::string own = orlo::testing::make_fake(f.example, rng).text;
      expect_agrees(p, *a, re, own, rng);
      for (const auto& text : texts) expect_agrees(p, *a, re, text, rng);
    }
    // The lead run alongside the rule: where its longest match within the rule's ends, as a run
    // of its own over that match tells.
    if (f.lead.empty()) continue;
    const auto rule = Automaton::build(whole), lead = Automaton::build(f.lead);
    for (const auto& text : texts)
      for (std::size_t at = 0; at <= text.size(); ++at) {
        std::size_t lead_end = 0;
        const Automaton::Try both = rule->longest(text, at, text.size(), *lead, lead_end);
        const Automaton::Try alone = rule->longest(text, at, text.size());
        ASSERT_EQ(both.end, alone.end) << f.name << " at " << at << " in «" << text << "»";
        ASSERT_EQ(both.reach, alone.reach) << f.name;
        if (alone.end != kNoMatch) {
          ASSERT_EQ(lead_end, lead->longest(text, at, alone.end).end)
              << f.name << " at " << at << " in «" << text << "»";
        }
      }
  }
}

TEST(FormAutomaton, WhatItDoesNotReadOrWouldBeTooBigHasNone) {
  for (const char* p : {R"((?m:^a))", R"(a\1)", R"([[:alpha:]])", R"((?i:é))", R"(a{1001})", R"(a**)", R"((a)"})
    EXPECT_FALSE(Automaton::build(p)) << p;
  // Sixteen places that each may be one of two, any number of bytes back: 2^16 sets of them.
  EXPECT_FALSE(Automaton::build(R"([ab]*a[ab]{15})", 4096));
  EXPECT_TRUE(Automaton::build(R"([ab]*a[ab]{5})", 4096));
}

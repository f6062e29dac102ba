// Every form of the secrets table, with a fake value of its length and alphabet made at run time.
#include "util/secrets/secret_forms.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <tuple>

#include "account/telemetry.hpp"
#include "core/log_output.hpp"
#include "support/fake_secrets.hpp"
#include "support/hostile_texts.hpp"
#include "support/read_back.hpp"
#include "support/temp_dir.hpp"
#include "util/build_config.hpp"
#include "util/log.hpp"
#include "util/secrets/telemetry_scrub.hpp"

namespace {

using orlo::secrets::SecretForm;

using orlo::testing::Fake;
using orlo::testing::leaks;
using orlo::testing::make_fake;

}  // namespace

TEST(SecretForms, EveryRuleCompilesAndItsExampleIsItsOwn) {
  std::mt19937 rng(7);
  const auto forms = orlo::secrets::secret_forms();
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const SecretForm& f = forms[i];
    const Fake fake = make_fake(f.example, rng);
    ASSERT_FALSE(fake.secret.empty()) << f.name;
    EXPECT_TRUE(fake.known_classes) << "unknown class in " << f.example;
    EXPECT_TRUE(re2::RE2(std::string(f.lead)).ok() && re2::RE2(std::string(f.secret)).ok()) << f.name;
    bool own = false;
    for (const auto& m : orlo::secrets::find_secret_forms(fake.text)) own = own || m.form == i;
    EXPECT_TRUE(own) << f.name << ": " << fake.text;
  }
}

TEST(SecretForms, EveryFormIsFoundAcrossTheEdgesOfTheSearchWindows) {
  // Each fake placed so that it begins just before a window ends, or before the overlap with the
  // next window ends, and runs across it.
  std::mt19937 rng(11);
  const auto forms = orlo::secrets::secret_forms();
  auto prose = [](std::size_t n) {
    std::string out;
    while (out.size() < n) out += "the export finished; rows were written. ";
    out.resize(n);
    out.back() = ' ';
    return out;
  };
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const Fake fake = make_fake(forms[i].example, rng);
    const std::size_t at = fake.text.find(fake.secret[0]);
    for (const std::size_t edge : {orlo::secrets::kFormWindow, orlo::secrets::kFormWindow + orlo::secrets::kFormWindowOverlap})
      for (const std::size_t into : {std::size_t{1}, fake.secret[0].size() / 2, fake.secret[0].size() - 1}) {
        const std::string text = prose(edge - at - into) + fake.text + " " + prose(1000);
        // The rule's secret is the example's last run (a key id before it is another rule's).
        const std::size_t last = text.rfind(fake.secret.back());
        bool own = false;
        for (const auto& m : orlo::secrets::find_secret_forms(text))
          own = own || (m.form == i && m.secret_begin <= last && m.secret_end >= last + fake.secret.back().size());
        EXPECT_TRUE(own) << forms[i].name << " across " << edge << ", " << into << " bytes of its secret before";
      }
  }
}

TEST(SecretForms, WhatIsFoundIsWhatEachRuleSearchedForAloneFinds) {
  // The rules are tried only where their patterns say a match may begin: what that finds is held
  // against each rule searched for through the whole text on its own, match after match. The
  // texts pack fakes of every form together, joined by what makes forms run into each other or
  // into prose (no blank, a colon, an '@', a query's '&'); one spans several search windows.
  const auto forms = orlo::secrets::secret_forms();
  re2::RE2::Options options;
  options.set_encoding(re2::RE2::Options::EncodingLatin1);
  options.set_longest_match(true);
  std::vector<std::unique_ptr<re2::RE2>> whole, lead;
  for (const SecretForm& f : forms) {
    whole.push_back(std::make_unique<re2::RE2>(
        "(?:" + std::string(f.lead) + ")(?:" + std::string(f.secret) + ")" + re2::RE2::QuoteMeta(f.tail), options));
    lead.push_back(std::make_unique<re2::RE2>(std::string(f.lead), options));
  }
  using Found = std::tuple<std::size_t, std::size_t, std::size_t, std::size_t, std::size_t>;
  auto searched = [&](const std::string& text) {
    std::vector<Found> out;
    const re2::StringPiece all(text);
    for (std::size_t r = 0; r < forms.size(); ++r)
      for (std::size_t pos = 0; pos < text.size();) {
        re2::StringPiece m, l;
        if (!whole[r]->Match(all, pos, text.size(), re2::RE2::UNANCHORED, &m, 1)) break;
        const std::size_t begin = m.data() - text.data(), end = begin + m.size();
        pos = end > begin ? end : begin + 1;
        const std::size_t secret_begin =
            !forms[r].lead.empty() && lead[r]->Match(all, begin, end, re2::RE2::ANCHOR_START, &l, 1) ? begin + l.size()
                                                                                                     : begin;
        const std::size_t secret_end = end - forms[r].tail.size();
        if (secret_end > secret_begin && secret_end - secret_begin >= forms[r].shortest)
          out.emplace_back(secret_begin, r, begin, secret_end, end);
      }
    std::sort(out.begin(), out.end());
    return out;
  };
  auto found = [](const std::string& text) {
    std::vector<Found> out;
    for (const auto& m : orlo::secrets::find_secret_forms(text))
      out.emplace_back(m.secret_begin, m.form, m.begin, m.secret_end, m.end);
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> joins = {
      "",  " ", "\n", "\r\n", "\t", ":", "@", "/",   "?",   "&",      "=",
      ";", ",", "'",  "\"",   "-",  "_", ".", "%20", "%3A", " then ", " the export finished. "};
  std::mt19937 rng(29);
  for (int n = 0; n < 60; ++n) {
    std::string text;
    while (text.size() < orlo::secrets::kFormWindow - 1024)
      text += make_fake(forms[rng() % forms.size()].example, rng).text + joins[rng() % joins.size()];
    ASSERT_EQ(found(text), searched(text)) << "text " << n;
  }
  const std::string long_text = orlo::testing::every_form_end_to_end(6 * orlo::secrets::kFormWindow);
  EXPECT_EQ(found(long_text), searched(long_text));
  // Secrets of a byte or two one after the other, thousands to a window: each is tried where it
  // stands, and where its lead ends is read from the rule's pieces.
  for (const auto& h : orlo::testing::hostile_texts())
    if (h.dense) {
      const std::string text = orlo::testing::hostile_text(h, 3 * orlo::secrets::kFormWindow);
      EXPECT_EQ(found(text), searched(text)) << h.name;
    }
  // Values of a query, and bearer tokens (one of several branches, each of a word, a sign or an
  // escape), made of escapes whole or cut short and of bytes that end them, one after the other
  // across the windows' edges: each one's end is read from the rule's pieces.
  for (const std::string_view unit :
       {"?code=%41bcdef%2&", "&auth=x%4", "?code=%3dabcdef%3Z;", "?signature=ab%2G%20c", "?code=abcdefg%",
        "?code=%25%25%25%2", "Bearer %41x ", "Bearer  Ab%2Fc.d ", "Bearer\tabcdefghijklmnopqrstuvwxyz== ",
        "bearer abcdefghijklmnopqrstuvwxy1 ", "Bearer token Bearer %20x%09y ", "BEARER%20x1%", "Bearer =x Bearer"}) {
    std::string text;
    while (text.size() < 2 * orlo::secrets::kFormWindow + 7) text += unit;
    EXPECT_EQ(found(text), searched(text)) << unit;
  }
}

TEST(SecretForms, EveryFormIsRemovedInTheMessageInTheStackAndSplitBetweenThem) {
  auto& cfg = orlo::build_config();
  const auto saved = cfg;
  cfg.telemetry_flush_delay = std::chrono::hours(1);  // the queue is read here, never uploaded
  orlo::testing::TempDir dir;
  std::mt19937 rng(20240611);
  int n = 0;
  for (const SecretForm& f : orlo::secrets::secret_forms()) {
    const Fake fake = make_fake(f.example, rng);
    const std::string text = "sent " + fake.text + " then";
    // Alone, scrubbed: the secret is gone, the rest stays.
    const std::string once = orlo::secrets::scrub_telemetry_text(text);
    for (const auto& run : fake.secret) EXPECT_FALSE(leaks(once, run)) << f.name << ": " << once;
    for (const auto& run : fake.kept) EXPECT_NE(once.find(run), std::string::npos) << f.name << ": " << once;
    EXPECT_TRUE(once.starts_with("sent ") && once.ends_with(" then")) << f.name << ": " << once;
    EXPECT_EQ(orlo::secrets::scrub_telemetry_text(once), once) << f.name;

    // A page error: in its message, in its stack, and cut in two in the middle of the secret.
    const std::size_t middle = text.find(fake.secret[0]) + fake.secret[0].size() / 2;
    const std::vector<std::pair<std::string, std::string>> errors = {
        {text, "at f (app.js:1:2)"}, {"boom", text}, {text.substr(0, middle), text.substr(middle)}};
    for (const auto& [message, stack] : errors) {
      orlo::account::clear_telemetry_queue();
      const auto file = dir.path() / ("run" + std::to_string(n++) + ".log");
      std::FILE* out = std::tmpfile();
      ASSERT_NE(out, nullptr);
      orlo::install_log_output(std::make_shared<orlo::core::LogOutput>(file, out));
      ASSERT_TRUE(orlo::account::send_frontend_error(message, stack, "Chat"));
      orlo::install_log_output(std::make_shared<orlo::core::LogOutput>(std::filesystem::path(), nullptr));
      std::fclose(out);
      std::vector<std::string> outputs = {orlo::testing::read_whole_file(file)};
      for (const auto& entry : orlo::account::telemetry_queue_snapshot()) outputs.push_back(entry.message);
      ASSERT_EQ(outputs.size(), 3u) << f.name;
      for (const auto& output : outputs)
        for (const auto& run : fake.secret)
          EXPECT_FALSE(leaks(output, run)) << f.name << " (" << message << " | " << stack << "): " << output;
    }
  }
  orlo::account::clear_telemetry_queue();
  cfg = saved;
}

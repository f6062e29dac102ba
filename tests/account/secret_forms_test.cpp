// Every form of the secrets table, with a fake value of its length and alphabet made at run time.
#include "account/secret_forms.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

#include "account/telemetry.hpp"
#include "account/telemetry_scrub.hpp"
#include "core/log_output.hpp"
#include "support/read_back.hpp"
#include "support/temp_dir.hpp"
#include "util/build_config.hpp"
#include "util/log.hpp"

namespace {

using orlo::account::SecretForm;

// A form's example made concrete: the text, and the random runs that stand for its secret
// (`%`) and for what is kept (`#`).
struct Fake {
  // Literal characters and random runs joined in the order of the example.
  std::string text;
  // Each run also stands verbatim in text, which lets the tests search for it there and in the
  // scrubbed output.
  std::vector<std::string> secret, kept;
};

// 'u' and 'b' differ in their last two characters alone: -_ against +/. An unknown class gives an
// empty view, which make_fake reports as a test failure.
std::string_view alphabet(char cls) {
  switch (cls) {
    case 'a': return "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    case 'h': return "0123456789abcdef";
    case 'H': return "0123456789ABCDEF";
    case 'U': return "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    case 'l': return "abcdefghijklmnopqrstuvwxyz0123456789";
    case 'd': return "0123456789";
    case 'u': return "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    case 'b': return "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    default: return "";
  }
}

// A mark is followed by a decimal count and one class letter. For example, key-%4d#2h gives
// "key-", four random digits recorded as secret, then two hex digits recorded as kept.
Fake make_fake(std::string_view example, std::mt19937& rng) {
  Fake f;
  for (std::size_t i = 0; i < example.size();) {
    const char c = example[i];
    // Copied as it stands: an ordinary character, a mark at the very end, or a doubled mark. The
    // doubled one yields a single character but advances by two, so %% becomes %.
    if ((c != '%' && c != '#') || i + 1 >= example.size() || example[i + 1] == c) {
      f.text += c;
      i += (c == '%' || c == '#') && i + 1 < example.size() && example[i + 1] == c ? 2 : 1;
      continue;
    }
    // For %12a, n becomes 12 and j stops on the class letter; scanning resumes just after it.
    std::size_t j = i + 1, n = 0;
    while (j < example.size() && example[j] >= '0' && example[j] <= '9') n = n * 10 + (example[j++] - '0');
    const std::string_view chars = alphabet(example[j]);
    EXPECT_FALSE(chars.empty()) << "unknown class in " << example;
    std::string run;
    for (std::size_t k = 0; k < n; ++k) run += chars[rng() % chars.size()];
    f.text += run;
    (c == '%' ? f.secret : f.kept).push_back(run);
    i = j + 1;
  }
  return f;
}

// Whether `out` still holds a piece of `run` long enough to tell (eight characters, or the run).
bool leaks(const std::string& out, const std::string& run) {
  // A run of 12 is searched as five overlapping pieces of 8, a run of 5 as a whole. An empty run
  // would count as leaked, since the empty string is found in any text.
  const std::size_t w = std::min<std::size_t>(8, run.size());
  for (std::size_t i = 0; i + w <= run.size(); ++i)
    if (out.find(run.substr(i, w)) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(SecretForms, EveryRuleCompilesAndItsExampleIsItsOwn) {
  // The fixed seed repeats the same fakes in each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  const auto forms = orlo::account::secret_forms();
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const SecretForm& f = forms[i];
    const Fake fake = make_fake(f.example, rng);
    ASSERT_FALSE(fake.secret.empty()) << f.name;
    EXPECT_TRUE(re2::RE2(std::string(f.lead)).ok() && re2::RE2(std::string(f.secret)).ok()) << f.name;
    bool own = false;
    // Other forms may match the same text too; it is enough that one match carries this form's
    // index in the table.
    for (const auto& m : orlo::account::find_secret_forms(fake.text)) own = own || m.form == i;
    EXPECT_TRUE(own) << f.name << ": " << fake.text;
  }
}

TEST(SecretForms, EveryFormIsRemovedInTheMessageInTheStackAndSplitBetweenThem) {
  auto& cfg = orlo::build_config();
  // A copy, put back at the end because the configuration is shared with the other tests.
  const auto saved = cfg;
  cfg.telemetry_flush_delay = std::chrono::hours(1);  // the queue is read here, never uploaded
  orlo::testing::TempDir dir;
  std::mt19937 rng(20240611);
  int n = 0;
  for (const SecretForm& f : orlo::account::secret_forms()) {
    const Fake fake = make_fake(f.example, rng);
    // The words on both sides show whether a rule removes more than the secret.
    const std::string text = "sent " + fake.text + " then";
    // Alone, scrubbed: the secret is gone, the rest stays.
    const std::string once = orlo::account::scrub_telemetry_text(text);
    for (const auto& run : fake.secret) EXPECT_FALSE(leaks(once, run)) << f.name << ": " << once;
    for (const auto& run : fake.kept) EXPECT_NE(once.find(run), std::string::npos) << f.name << ": " << once;
    EXPECT_TRUE(once.starts_with("sent ") && once.ends_with(" then")) << f.name << ": " << once;
    // Scrubbing twice must change nothing more, so whatever replaces a secret may not itself match
    // a form.
    EXPECT_EQ(orlo::account::scrub_telemetry_text(once), once) << f.name;

    // A page error: in its message, in its stack, and cut in two in the middle of the secret.
    const std::size_t middle = text.find(fake.secret[0]) + fake.secret[0].size() / 2;
    const std::vector<std::pair<std::string, std::string>> errors = {
        {text, "at f (app.js:1:2)"}, {"boom", text}, {text.substr(0, middle), text.substr(middle)}};
    for (const auto& [message, stack] : errors) {
      // Leaves the snapshot below with the entries of this one error.
      orlo::account::clear_telemetry_queue();
      const auto file = dir.path() / ("run" + std::to_string(n++) + ".log");
      std::FILE* out = std::tmpfile();
      ASSERT_NE(out, nullptr);
      orlo::install_log_output(std::make_shared<orlo::core::LogOutput>(file, out));
      ASSERT_TRUE(orlo::account::send_frontend_error(message, stack, "Chat"));
      // Swapped out before fclose, so that the installed output no longer refers to the closed
      // stream.
      orlo::install_log_output(std::make_shared<orlo::core::LogOutput>(std::filesystem::path(), nullptr));
      std::fclose(out);
      std::vector<std::string> outputs = {orlo::testing::read_whole_file(file)};
      for (const auto& entry : orlo::account::telemetry_queue_snapshot()) outputs.push_back(entry.message);
      // One log file and two queued entries. Without this check, an error that was never queued
      // would pass the leak test unnoticed.
      ASSERT_EQ(outputs.size(), 3u) << f.name;
      for (const auto& output : outputs)
        for (const auto& run : fake.secret)
          EXPECT_FALSE(leaks(output, run)) << f.name << " (" << message << " | " << stack << "): " << output;
    }
  }
  // Dropped while the one-hour delay still holds, so that no fake error stays queued under the
  // restored settings.
  orlo::account::clear_telemetry_queue();
  cfg = saved;
}

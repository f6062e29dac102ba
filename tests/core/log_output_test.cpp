/*
 * Records are pushed through real spdlog loggers into a LogOutput sink, and the tests then read
 * back what reached the log file and the temporary streams that stand for standard output and
 * standard error. They cover rotation, file modes, links, cutting, escaping, the fallback to
 * standard error and the holding of lines while secrets are learnt. Each sink gets a path of its
 * own in a temporary folder or no path at all, but the telemetry queue, the known secrets, the
 * umask and the quit state belong to the process. A test that touches one of these clears it,
 * restores it or runs in a process of its own.
 */
#include "core/log_output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "account/telemetry.hpp"
#include "support/special_files.hpp"
#include "support/temp_dir.hpp"
#include "util/lifetime.hpp"
#include "util/log.hpp"
#include "util/secrets/known_secrets.hpp"

namespace fs = std::filesystem;
using orlo::core::LogOutput;

namespace {

// A file that does not exist reads as an empty string, so an empty result alone does not prove
// that the file was created. Binary mode keeps the byte counts exact.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Wraps the sink in a throwaway logger whose name carries the module path. The logger lets every
// level from trace up pass, so a line that is missing from the output was held back by the sink.
// Nothing is flushed here: tests that read the file straight afterwards also check that the sink
// writes without being asked.
void log_through(const std::shared_ptr<LogOutput>& out, spdlog::level::level_enum level, const std::string& module,
                 const std::string& text) {
  spdlog::logger lg(module, out);
  lg.set_level(spdlog::level::trace);
  lg.log(level, text);
}

}  // namespace

// The limit is 40000 bytes, line feed included, and filling it exactly is allowed: 39990 + 10 =
// 40000 appends, while 39990 + 20 = 40010 leaves a file of just the 20 new bytes.
TEST(LogOutput, RotatesOnlyWhenTheLimitWouldBeExceeded) {
  struct Case {
    const char* name;
    std::size_t existing;
    std::size_t line;  // line feed included
    std::size_t expected_size;
    bool old_content_gone;
  } cases[] = {
      {"39990 + 20 rotates", 39990, 20, 20, true},
      {"39990 + 10 fills to exactly the limit", 39990, 10, 40000, false},
      {"existing at the limit starts anew", 40000, 5, 5, true},
      {"a cut record into a nearly full file rotates", 39000, 50000,
       orlo::core::cap_log_record(std::string(49999, 'y')).size() + 1, true},
  };
  // Old content is all 'x' and new content all 'y'. The note added to a cut record has no 'x'
  // either, so a single 'x' in the file proves that old content survived.
  for (const auto& c : cases) {
    orlo::testing::TempDir dir;
    fs::path file = dir.path() / "logs" / "ORLO Desktop.log";
    fs::create_directories(file.parent_path());
    if (c.existing) std::ofstream(file, std::ios::binary) << std::string(c.existing, 'x');
    auto out = std::make_shared<LogOutput>(file, nullptr);
    // One byte less than the case's size, since the sink adds the line feed.
    log_through(out, spdlog::level::info, "orlo_desktop_lib::t", std::string(c.line - 1, 'y'));
    std::string content = read_file(file);
    EXPECT_EQ(content.size(), c.expected_size) << c.name;
    EXPECT_EQ(content.find('x') == std::string::npos, c.old_content_gone) << c.name;
    EXPECT_EQ(content.back(), '\n') << c.name;
  }
}

TEST(LogOutput, WritesBareMessagesAndHandsErrorsToTelemetry) {
  // The queue is shared by the whole process, so errors logged by earlier tests would spoil the
  // count of two below.
  orlo::account::clear_telemetry_queue();
  orlo::testing::TempDir dir;
  fs::path file = dir.path() / "ORLO Desktop.log";
  std::FILE* out_stream = std::tmpfile();
  auto out = std::make_shared<LogOutput>(file, out_stream);

  log_through(out, spdlog::level::debug, "orlo_desktop_lib::relay", "debug line");
  log_through(out, spdlog::level::warn, "orlo_desktop_lib::relay", "warn line");
  log_through(out, spdlog::level::err, "orlo_desktop_lib::relay", "error line");
  // An empty logger name must still reach telemetry with a module, reported as "unknown".
  log_through(out, spdlog::level::err, "", "no module");

  EXPECT_EQ(read_file(file), "warn line\nerror line\nno module\n");
  // C requires a repositioning call between writing and reading the same stream; rewind also
  // pushes out what is still buffered.
  std::rewind(out_stream);
  char buf[256] = {};
  std::size_t n = std::fread(buf, 1, sizeof buf, out_stream);
  EXPECT_EQ(std::string(buf, n), "warn line\nerror line\nno module\n");
  std::fclose(out_stream);

  // Only the two error records are queued. The warning goes to the file and the stream but not to
  // telemetry, and the debug line goes nowhere.
  auto queued = orlo::account::telemetry_queue_snapshot();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].level, "ERROR");
  EXPECT_EQ(queued[0].message, "error line");
  EXPECT_EQ(queued[0].module, "orlo_desktop_lib::relay");
  EXPECT_EQ(queued[1].module, "unknown");
}

TEST(LogOutput, FolderAndFileAreTheOwnersAlone) {
  struct Case {
    const char* name;
    bool earlier_version;  // the folder (0755) and the file (0644) exist already
    std::size_t line;      // over the limit: the file is begun anew
  } cases[] = {
      {"fresh data folder", false, 10},
      {"left by an earlier version", true, 10},
      {"begun anew on rotation", true, 50000},
  };
  // With this mask, plainly created folders and files would come out as 0755 and 0644, so the
  // private modes expected below must be set by the sink. A stricter mask inherited from the shell
  // could make the test pass for no reason.
  const mode_t old_mask = ::umask(022);
  for (const auto& c : cases) {
    orlo::testing::TempDir dir;
    fs::path folder = dir.path() / "data" / "logs";
    fs::path file = folder / "ORLO Desktop.log";
    if (c.earlier_version) {
      fs::create_directories(folder);
      ::chmod(folder.c_str(), 0755);
      std::ofstream(file) << "earlier\n";
      ::chmod(file.c_str(), 0644);
    }
    auto out = std::make_shared<LogOutput>(file, nullptr);
    log_through(out, spdlog::level::info, "orlo_desktop_lib::t", std::string(c.line, 'y'));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << c.name;
    // The mask 07777 strips the file type but keeps the setuid, setgid and sticky bits, so none of
    // those may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << c.name;
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << c.name;
    // Only in the fresh case does the sink create the parent "data" folder; otherwise the test
    // made it itself, and its mode says nothing about the sink.
    if (!c.earlier_version) {
      ASSERT_EQ(::stat((dir.path() / "data").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u) << c.name << ": the data folder made on the way";
    }
  }
  ::umask(old_mask);
}

namespace {

// Returns the stream from its start, at most 65536 bytes; anything longer is cut off silently. The
// position is left where reading stopped, which is the end for shorter texts, so later writes
// append and a second call returns old and new text together.
std::string read_stream(std::FILE* f) {
  std::string text(1 << 16, '\0');
  std::rewind(f);
  text.resize(std::fread(text.data(), 1, text.size(), f));
  return text;
}

}  // namespace

// A link in the place of the log file, or of its folder, is never a way to write or change
// what it leads to: the file's target is neither appended to nor made private, and a linked
// folder keeps its mode.
TEST(LogOutput, ALinkInPlaceOfTheFileOrFolderChangesNothingItLeadsTo) {
  orlo::testing::TempDir dir;
  const fs::path notes = dir.path() / "notes.txt";
  // The target gets a mode other than 0600, so that a mode change made through the link would
  // show.
  std::ofstream(notes) << "my notes\n";
  ::chmod(notes.c_str(), 0644);
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  ::chmod(elsewhere.c_str(), 0755);

  const fs::path logs = dir.path() / "logs";
  fs::create_directories(logs);
  fs::create_symlink(notes, logs / "ORLO Desktop.log");
  std::FILE* err_stream = std::tmpfile();
  // The sink is a temporary that is gone at the end of this statement, so nothing of it is still
  // open when the target is read.
  log_through(std::make_shared<LogOutput>(logs / "ORLO Desktop.log", nullptr, err_stream), spdlog::level::info,
              "orlo_desktop_lib::t", "line");
  EXPECT_EQ(read_file(notes), "my notes\n");
  EXPECT_NE(read_stream(err_stream).find("it is a symbolic link, not a regular file"), std::string::npos);
  std::fclose(err_stream);

  const fs::path linked = dir.path() / "linked-logs";
  fs::create_directory_symlink(elsewhere, linked);
  // Only the mode of the folder behind the link is checked here, not where the line ends up.
  log_through(std::make_shared<LogOutput>(linked / "ORLO Desktop.log", nullptr), spdlog::level::info,
              "orlo_desktop_lib::t", "line");
  struct stat st {};
  ASSERT_EQ(::stat(notes.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "the link's target was made private";
  ASSERT_EQ(::stat(elsewhere.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "the linked folder was made private";
}

TEST(LogOutput, ModuleLoggersAreNamedByModulePath) {
  EXPECT_EQ(orlo::logger("telemetry")->name(), "orlo_desktop_lib::telemetry");
  EXPECT_EQ(orlo::logger()->name(), "orlo_desktop_lib");
  // Asking twice for the same module must return the same logger object, not a second one of equal
  // name.
  EXPECT_EQ(orlo::logger("relay").get(), orlo::logger("relay").get());
}

namespace {

// The line written for a message cut after `kept`.
std::string cut_line(std::string kept, std::size_t total) {
  // `kept` must already end on a character boundary, and `total` is the size of the whole message
  // in bytes before the cut.
  kept += "\u2026 [cut from " + std::to_string(total) + " bytes]\n";
  return kept;
}

}  // namespace

TEST(LogOutput, OneRecordIsCutOnACharacterBoundary) {
  // Taken from the code under test, so the cases follow if the limit changes. The two-byte case
  // expects an even limit: after the leading "a", whole characters end only at odd lengths, so a
  // limit of 4 would keep 3 bytes.
  const std::size_t limit = orlo::core::kLogRecordLimit;
  const std::string ascii(8u << 20, 'x');
  std::string two_byte = "a";
  while (two_byte.size() < 8u << 20) two_byte += "\xC3\xA9";  // the limit falls inside a character
  struct Case {
    const char* name;
    // A reference spares copies of the 8 MB texts; the strings must therefore be declared before
    // the table and outlive it.
    const std::string& message;
    std::string expected_line;
  };
  const std::string short_line = "short line", at_limit(limit, 'z');
  const std::vector<Case> cases = {
      {"short", short_line, short_line + "\n"},
      {"exactly the limit", at_limit, at_limit + "\n"},
      {"8 MB of ASCII", ascii, cut_line(ascii.substr(0, limit), ascii.size())},
      {"8 MB of two-byte characters", two_byte, cut_line(two_byte.substr(0, limit - 1), two_byte.size())},
  };
  for (const auto& c : cases) {
    orlo::testing::TempDir dir;
    fs::path file = dir.path() / "ORLO Desktop.log";
    std::FILE* out_stream = std::tmpfile();
    auto out = std::make_shared<LogOutput>(file, out_stream);
    log_through(out, spdlog::level::warn, "orlo_desktop_lib::t", c.message);
    EXPECT_EQ(read_file(file), c.expected_line) << c.name;
    // One byte of room beyond the expected line, so that surplus output makes the comparison fail
    // instead of going unread.
    std::string printed(c.expected_line.size() + 1, '\0');
    std::rewind(out_stream);
    printed.resize(std::fread(printed.data(), 1, printed.size(), out_stream));
    std::fclose(out_stream);
    EXPECT_EQ(printed, c.expected_line) << c.name;
  }
}

TEST(LogOutput, ControlCharactersOfAnyTextAreEscapedInTheOneLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string line;
  };
  // Line feed and carriage return become \n and \r; other escaped characters are written byte by
  // byte as \x and two lowercase hex digits, so U+009B gives \xc2\x9b. Literals are split where a
  // hex digit follows an escape, because "\x07c" would be read as one escape. The last case guards
  // the edges of the escaped ranges: U+2027 stays although U+2028 is escaped, and tabs and typed
  // backslashes pass unchanged.
  const std::vector<Case> cases = {
      {"a forged line with a terminal sequence and NUL",
       std::string("[relay] event\n[auth] Signed out by user\x1b[2J") + '\0',
       "[relay] event\\n[auth] Signed out by user\\x1b[2J\\x00"},
      {"carriage return, bell, DEL",
       "a\rb\x07"
       "c\x7f",
       "a\\rb\\x07c\\x7f"},
      {"C1 control (CSI) in UTF-8",
       "x\xC2\x9B"
       "2Jy",
       "x\\xc2\\x9b2Jy"},
      {"a byte of no character",
       "x\xFF"
       "y",
       "x\\xffy"},
      {"line and paragraph separators, right-to-left override",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c\xE2\x80\xAE"
       "d",
       "a\\xe2\\x80\\xa8b\\xe2\\x80\\xa9c\\xe2\\x80\\xaed"},
      {"embeddings and overrides (LRE, RLE, PDF, LRO), isolates (LRI, RLI, FSI, PDI)",
       "a\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD"
       "b\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9"
       "c",
       "a\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xac\\xe2\\x80\\xad"
       "b\\xe2\\x81\\xa6\\xe2\\x81\\xa7\\xe2\\x81\\xa8\\xe2\\x81\\xa9c"},
      {"marks (LRM, RLM, ALM), zero width space, byte order mark, tag characters",
       "a\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C"
       "b\xE2\x80\x8B\xEF\xBB\xBF"
       "c\xF3\xA0\x80\x81\xF3\xA0\x81\xBF"
       "d",
       "a\\xe2\\x80\\x8e\\xe2\\x80\\x8f\\xd8\\x9c"
       "b\\xe2\\x80\\x8b\\xef\\xbb\\xbf"
       "c\\xf3\\xa0\\x80\\x81\\xf3\\xa0\\x81\\xbfd"},
      {"soft hyphen, word joiner, invisible operators (U+2061 to U+2064), interlinear annotation",
       "a\xC2\xAD"
       "b\xE2\x81\xA0\xE2\x81\xA1\xE2\x81\xA4"
       "c\xEF\xBF\xB9\xEF\xBF\xBA\xEF\xBF\xBB"
       "d",
       "a\\xc2\\xad"
       "b\\xe2\\x81\\xa0\\xe2\\x81\\xa1\\xe2\\x81\\xa4"
       "c\\xef\\xbf\\xb9\\xef\\xbf\\xba\\xef\\xbf\\xbb"
       "d"},
      {"tab, text and other characters kept (their neighbours among them)",
       "a\tb \xC3\xA9 \xE2\x80\xA7 \xE2\x80\x8D \xC2\xAC \xE2\x81\x9F \xEF\xBF\xBC \xF3\xA0\x84\x80 \\x1b",
       "a\tb \xC3\xA9 \xE2\x80\xA7 \xE2\x80\x8D \xC2\xAC \xE2\x81\x9F \xEF\xBF\xBC \xF3\xA0\x84\x80 \\x1b"},
  };
  for (const auto& c : cases) {
    orlo::testing::TempDir dir;
    std::FILE* out_stream = std::tmpfile();
    auto out = std::make_shared<LogOutput>(dir.path() / "ORLO Desktop.log", out_stream);
    log_through(out, spdlog::level::info, "orlo_desktop_lib::relay", c.text);
    EXPECT_EQ(read_file(dir.path() / "ORLO Desktop.log"), c.line + "\n") << c.name;
    EXPECT_EQ(read_stream(out_stream), c.line + "\n") << c.name;
    std::fclose(out_stream);
  }
}

TEST(LogOutput, AFileThatCannotBeUsedSendsItsLinesToStandardErrorWithoutWaiting) {
  struct Case {
    const char* name;
    const char* folder;  // where the file is looked for, in the test's folder
    std::function<bool(const fs::path&)> make;
    std::string why;
  };
  std::vector<Case> cases;
  // Every kind of non-regular file from the shared helper is tried, each with its own reason in
  // the message.
  for (const auto& f : orlo::testing::no_regular_files())
    cases.push_back({f.name, "logs", f.make, std::string(f.why) + ", not a regular file"});
  cases.push_back(
      {"a file where its folder would be", "plain",
       [](const fs::path& p) { return static_cast<bool>(std::ofstream(p.parent_path()) << "x"); },
       "Not a directory (os error 20)"});
  for (const auto& c : cases) {
    orlo::testing::TempDir dir;
    const fs::path file = dir.path() / c.folder / "ORLO Desktop.log";
    // The "plain" case must not get its folder: its `make` puts a regular file at that path, so
    // that opening anything below it fails with error 20.
    if (std::string_view(c.folder) == "logs") fs::create_directories(file.parent_path());
    ASSERT_TRUE(c.make(file)) << c.name;
    std::FILE* err_stream = std::tmpfile();
    auto out = std::make_shared<LogOutput>(file, nullptr, err_stream);
    // A write that waited for a reader of the pipe would hold this thread: it is let go by
    // opening the pipe to read if it is still writing after a while.
    auto written = std::make_shared<std::atomic<bool>>(false);
    // The thread holds its own shared references to the sink and the flag.
    std::thread writer([out, written] {
      log_through(out, spdlog::level::info, "orlo_desktop_lib::t", "first");
      log_through(out, spdlog::level::warn, "orlo_desktop_lib::t", "second");
      written->store(true);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!written->load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Sampled before the pipe is opened below, so a writer that finishes only because of that help
    // still counts as having waited.
    const bool in_time = written->load();
    // With O_NONBLOCK, opening a pipe for reading returns at once even without a writer. This has
    // to come before the join, which would otherwise never return if the writer were stuck.
    if (!in_time) (void)::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    EXPECT_TRUE(in_time) << c.name << ": the writer waited";
    const std::string err = read_stream(err_stream);
    std::fclose(err_stream);
    // The reason appears once, ahead of the first line; the second line follows without repeating
    // it.
    EXPECT_EQ(err, "log file cannot be used (" + file.string() + ": " + c.why +
                       "); log lines go to standard error from now on\nfirst\nsecond\n")
        << c.name;
  }
}

// A burst while the stored secrets are learnt fills the held lines: the lines past the bound are
// dropped, never written with a secret not known yet, and their count follows the held lines.
TEST(LogOutput, LinesPastTheHeldBoundAreDroppedAndCounted) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  // An empty path leaves the stream as the place to look for output.
  auto out = std::make_shared<LogOutput>(fs::path(), stream);
  const std::string secret = "fake-stored-secret-held-0001";
  // Each line is exactly 100,000 bytes: ten make 1,000,000, within the bound of 1,048,576, and an
  // eleventh would make 1,100,000. Of the 15 lines logged, 5 are therefore dropped.
  const std::string line = secret + std::string(100'000 - secret.size(), 'x');  // 10 fit in the bound
  orlo::begin_learning_secrets();
  for (int i = 0; i < 15; ++i) log_through(out, spdlog::level::info, "app", line);
  // Even an explicit flush must not release held lines while learning is under way.
  spdlog::logger("app", out).flush();
  EXPECT_EQ(read_stream(stream), "") << "a line went out before the secrets were known";

  // The secret has to be known before learning ends, because that is when held lines may go out,
  // masked with what is known by then.
  orlo::remember_secret(secret);
  orlo::end_learning_secrets();
  spdlog::logger("app", out).flush();
  const std::string text = read_stream(stream);
  std::fclose(stream);
  // Done ahead of the checks, so the fake secret does not go on masking text in later tests.
  orlo::forget_known_secrets();
  EXPECT_EQ(text.find(secret), std::string::npos);
  // Ten held lines and the line with the count. Ten lines of full length would not fit in what
  // read_stream returns, so this also relies on long records being cut when written.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11) << text.substr(0, 300);
  // The leading line feed in the searched text shows that the count stands on a line of its own
  // after held lines, not at the start of the output.
  EXPECT_NE(text.find("\n5 log line(s) dropped while the stored credentials were learnt for masking (the lines held "
                      "meanwhile reached 1048576 bytes)\n"),
            std::string::npos);
}

// A quit that begins before the stored secrets are all read drops the lines held so far, since
// any of them may quote a value not read yet, and says how many; a line written once they are
// known goes out. In a fresh process: the quit signal lasts for the process.
TEST(LogOutputQuit, LinesHeldWhenTheQuitBeginsAreDroppedAndCounted) {
  // In this style the child runs the test binary anew instead of carrying on from a fork, so it
  // starts without state left by other tests. Its exit status is 0 only if three checks hold: the
  // file was empty while 40 lines were held, it then had just the count of dropped lines, and a
  // line logged after learning ended was appended. The child prints the file to standard error.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The fresh process checks the file itself: its temporary folder is its own.
  EXPECT_EXIT(
      {
        orlo::testing::TempDir dir;
        const fs::path file = dir.path() / "ORLO Desktop.log";
        auto out = std::make_shared<LogOutput>(file);
        orlo::begin_learning_secrets();
        for (int i = 0; i < 40; ++i) log_through(out, spdlog::level::info, "app", "line " + std::to_string(i));
        const bool held = read_file(file).empty();
        orlo::lifetime::begin_quit();
        spdlog::logger("app", out).flush();
        const std::string text = read_file(file);
        const bool dropped =
            text == "40 log line(s) dropped at quit: the stored credentials they may quote were not all read for "
                    "masking\n";
        orlo::end_learning_secrets();
        log_through(out, spdlog::level::info, "app", "written once they are known");
        const bool after = read_file(file) == text + "written once they are known\n";
        std::fprintf(stderr, "%s", read_file(file).c_str());
        std::_Exit(held && dropped && after ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

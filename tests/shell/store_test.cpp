#include "shell/store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <thread>

#include "db/settings_test_support.hpp"
#include "support/file_size_limit.hpp"
#include "support/special_files.hpp"
#include "support/temp_dir.hpp"
#include "util/build_config.hpp"
#include "util/read_file.hpp"

namespace orlo::testing {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class StoreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    build_config().store_save_delay = saved_delay_;
    build_config().store_save_retry = saved_retry_;
    if (app_) (void)shell::flush_all(*app_);
    app_.reset();
  }
  std::shared_ptr<shell::Store> open(const std::string& name = "settings.json") {
    auto s = shell::open_store(*app_, name);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error());
    return s.ok() ? *s : nullptr;
  }
  fs::path file(const std::string& name = "settings.json") const { return home_.data_dir() / name; }

  TempDataHome home_;
  std::shared_ptr<shell::App> app_ = make_app();
  std::chrono::milliseconds saved_delay_ = build_config().store_save_delay;
  std::chrono::milliseconds saved_retry_ = build_config().store_save_retry;
};

TEST_F(StoreTest, AbsentFileIsEmptyAndLaterOpeningsShareOneStore) {
  auto a = open();
  EXPECT_TRUE(a->snapshot().empty());
  EXPECT_FALSE(fs::exists(file())) << "opening alone must not write";
  auto b = open();
  EXPECT_EQ(a.get(), b.get());
  EXPECT_NE(a.get(), open("orlo-settings.json").get());

  a->set("k", json{{"nested", {1, 2}}});
  EXPECT_EQ(b->get("k"), (json{{"nested", {1, 2}}}));
  EXPECT_TRUE(b->remove("k"));
  EXPECT_FALSE(a->has("k"));
  EXPECT_FALSE(a->remove("k"));
}

TEST_F(StoreTest, SavesOnceTheDelayAfterTheLastChange) {
  build_config().store_save_delay = 300ms;
  auto store = open();
  Clock::time_point last_change;
  for (int i = 0; i < 5; ++i) {
    store->set("n", i);
    last_change = Clock::now();
    std::this_thread::sleep_for(30ms);
    ASSERT_FALSE(fs::exists(file())) << "saved before the changes went quiet, after change " << i;
  }
  ASSERT_TRUE(eventually([&] { return fs::exists(file()); }));
  auto seen_at = Clock::now();
  EXPECT_GE(seen_at - last_change, 290ms);
  // The first content ever written is the final one: the earlier changes were not saved
  // separately.
  EXPECT_EQ(json::parse(read_file(file())), (json{{"n", 4}}));
}

TEST_F(StoreTest, DefaultDelayIsAHundredMilliseconds) {
  auto store = open();
  auto changed = Clock::now();
  store->set("a", "b");
  ASSERT_TRUE(eventually([&] { return fs::exists(file()); }));
  EXPECT_GE(Clock::now() - changed, 95ms);
  EXPECT_TRUE(eventually([&] { return !store->dirty(); }));
}

TEST_F(StoreTest, WritesAtomicallyWithPrivateModes) {
  ASSERT_FALSE(fs::exists(home_.data_dir()));
  auto store = open();
  store->set("token_free", "value");
  ASSERT_TRUE(shell::flush_all(*app_).ok());
  EXPECT_EQ(file_mode(home_.data_dir()), 0700u);
  EXPECT_EQ(file_mode(file()), 0600u);

  // A hard link to the old file keeps the old content: the new file replaced it by rename,
  // never by rewriting it in place.
  fs::create_hard_link(file(), home_.root() / "old-link");
  ::chmod(file().c_str(), 0644);
  store->set("token_free", "second");
  ASSERT_TRUE(shell::flush_all(*app_).ok());
  EXPECT_EQ(json::parse(read_file(home_.root() / "old-link"))["token_free"], "value");
  EXPECT_EQ(json::parse(read_file(file()))["token_free"], "second");
  EXPECT_EQ(file_mode(file()), 0600u);
  // No temporary file is left beside it.
  int entries = 0;
  for (auto& e : fs::directory_iterator(home_.data_dir())) {
    ++entries;
    EXPECT_EQ(e.path().filename(), "settings.json");
  }
  EXPECT_EQ(entries, 1);
}

// A full disk: the save fails with the system's words, the file on disk stays the old one
// whole, no temporary file is left, and the change, still in memory, is written by itself once
// there is room again.
TEST_F(StoreTest, AFailedSaveKeepsTheOldFileAndIsWrittenOnceItCanBe) {
  build_config().store_save_retry = 50ms;
  for (const char* name : {"settings.json", "orlo-settings.json"}) {
    SCOPED_TRACE(name);
    auto store = open(name);
    store->set("choice", "old");
    ASSERT_TRUE(store->save());
    const std::string old_text = read_file(file(name));
    store->set("choice", std::string(64 * 1024, 'n'));
    FileSizeLimit full(old_text.size() + 16);
    auto saved = store->save();
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("File too large"), std::string::npos) << saved.error();
    EXPECT_TRUE(store->dirty());
    EXPECT_EQ(read_file(file(name)), old_text);
    for (auto& e : fs::directory_iterator(home_.data_dir()))
      EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
    // Written by the store's own retry, with no change or save asked for.
    full.lift();
    ASSERT_TRUE(eventually([&] { return !store->dirty(); }, 5s));
    EXPECT_EQ(json::parse(read_file(file(name)))["choice"], std::string(64 * 1024, 'n'));
  }
}

// What writes killed before their rename leave goes; nothing else there does.
TEST(StoreLeftovers, OnlyTemporariesOfTheNamedFilesAreRemoved) {
  TempDir dir;
  struct Case {
    std::string name;
    bool removed;
  };
  const std::vector<Case> cases = {
      {".settings.json.orlo-ab3xy9", true},    {".orlo-settings.json.orlo-000000", true},
      {".settings.json.backup", false},        {".settings.json.Ab3xY9", false},
      {".settings.json.orlo-AB3XY9", false},   {".settings.json.orlo-ab3x", false},
      {".settings.json.orlo-ab3xy9.bak", false}, {"settings.json.orlo-ab3xy9", false},
      {".other.json.orlo-ab3xy9", false},      {"settings.json", false},
      {".settings.json.unreadable-1", false},
  };
  for (const auto& c : cases) std::ofstream(dir.path() / c.name) << "{";
  fs::create_symlink(dir.path() / "settings.json", dir.path() / ".settings.json.orlo-lnk123");
  fs::create_directory(dir.path() / ".settings.json.orlo-dir123");
  const auto ours = [](std::string_view name) { return name == "settings.json" || name == "orlo-settings.json"; };
  EXPECT_EQ(shell::remove_interrupted_writes(dir.path(), ours), 2u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir.path() / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_symlink(dir.path() / ".settings.json.orlo-lnk123"));
  EXPECT_TRUE(fs::is_directory(dir.path() / ".settings.json.orlo-dir123"));
}

// The files that unreadable copies of `path` were kept as, in the order of their names (which is
// the order they were made in).
std::vector<fs::path> kept_files(const fs::path& path) {
  std::vector<fs::path> out;
  const std::string prefix = path.filename().string() + ".unreadable-";
  for (auto& e : fs::directory_iterator(path.parent_path()))
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Content that is no JSON object opens as an empty store and blocks no save: the first save
// keeps the file's bytes beside the store under a name of their own, then writes.
TEST_F(StoreTest, UnreadableFileIsKeptBesideTheFirstSave) {
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"broken JSON", "{\"auth_access_token\": \"tok-SECRET-123\" oops"},
      {"not JSON at all", "{not json"},
      {"array at the top", "[\"tok-SECRET-123\"]"},
      {"number at the top", "42"},
      {"empty file", ""},
      {"white space only", " \n"},
      {"invalid UTF-8", "{\"auth_access_token\": \"tok-SECRET-\xff\xfe\"}"},
  };
  for (const char* file_name : {"settings.json", "orlo-settings.json"})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(file_name) + ": " + c.name);
      TempDataHome home;
      const fs::path path = home.data_dir() / file_name;
      write_file(path, c.content);
      ::chmod(path.c_str(), 0644);
      LogCapture log("store");
      auto app = make_app();
      auto opened = shell::open_store(*app, file_name);
      ASSERT_TRUE(opened.ok()) << opened.error();
      auto store = *opened;
      EXPECT_TRUE(store->snapshot().empty()) << "reads give their defaults";
      const std::string warned = log.all();
      EXPECT_NE(warned.find("warning " + path.string() + " could not be read ("), std::string::npos) << warned;
      EXPECT_EQ(warned.find("SECRET"), std::string::npos) << "the file's content reached the log: " << warned;

      // Opening and flushing without a change leave the file alone.
      ASSERT_TRUE(shell::flush_all(*app).ok());
      EXPECT_EQ(read_file(path), c.content);
      EXPECT_TRUE(kept_files(path).empty());

      store->set("theme", "dark");
      ASSERT_TRUE(shell::flush_all(*app).ok());
      EXPECT_EQ(json::parse(read_file(path)), (json{{"theme", "dark"}}));
      EXPECT_EQ(file_mode(path), 0600u);
      auto kept = kept_files(path);
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(read_file(kept[0]), c.content);
      EXPECT_EQ(file_mode(kept[0]), 0600u);
      EXPECT_NE(warned.find("keeps the file's bytes as " + kept[0].string()), std::string::npos)
          << "the warning named another place: " << warned;
      EXPECT_TRUE(std::regex_match(kept[0].filename().string(), std::regex(".*\\.json\\.unreadable-\\d{8}T\\d{6}Z")))
          << kept[0];

      // Later saves only write.
      store->set("theme", "light");
      ASSERT_TRUE(shell::flush_all(*app).ok());
      EXPECT_EQ(kept_files(path).size(), 1u);
      store.reset();
      app.reset();

      // A second unreadable episode keeps its own file beside the first.
      write_file(path, "[\"second\"]");
      app = make_app();
      (*shell::open_store(*app, file_name))->set("theme", "blue");
      ASSERT_TRUE(shell::flush_all(*app).ok());
      kept = kept_files(path);
      ASSERT_EQ(kept.size(), 2u);
      EXPECT_EQ(read_file(kept[0]), c.content);
      EXPECT_EQ(read_file(kept[1]), "[\"second\"]");
      EXPECT_EQ(json::parse(read_file(path)), (json{{"theme", "blue"}}));
      app.reset();
    }
}

// A hostile program that takes the announced name before the save (a link to a file of its
// choosing, a folder) gets nothing written through it: the bytes go to the next free name.
TEST_F(StoreTest, KeptNameTakenBeforeTheSaveIsPassedOver) {
  write_file(file(), "{not json");
  LogCapture log("store");
  auto store = open();
  std::smatch m;
  const std::string warned = log.all();
  ASSERT_TRUE(std::regex_search(warned, m, std::regex("settings\\.json\\.unreadable-\\d{8}T\\d{6}Z"))) << warned;
  const fs::path named = home_.data_dir() / m.str();
  write_file(home_.root() / "victim", "victim");
  fs::create_symlink(home_.root() / "victim", named);
  fs::create_directory(named.string() + "-2");

  store->set("a", 1);
  ASSERT_TRUE(shell::flush_all(*app_).ok());
  EXPECT_EQ(read_file(home_.root() / "victim"), "victim");
  EXPECT_TRUE(fs::is_symlink(named));
  EXPECT_TRUE(fs::is_empty(named.string() + "-2"));
  EXPECT_EQ(read_file(named.string() + "-3"), "{not json");
  EXPECT_EQ(json::parse(read_file(file())), (json{{"a", 1}}));
}

// A store file that is a link to an unreadable file elsewhere is kept as the link: the file it
// points to keeps its bytes and its mode, and the store's own name becomes a plain file.
TEST_F(StoreTest, UnreadableLinkIsKeptAsTheLink) {
  const fs::path elsewhere = home_.root() / "elsewhere.json";
  write_file(elsewhere, "{not json");
  ::chmod(elsewhere.c_str(), 0644);
  fs::create_directories(home_.data_dir());
  fs::create_symlink(elsewhere, file());
  auto store = open();
  store->set("a", 1);
  ASSERT_TRUE(shell::flush_all(*app_).ok());
  EXPECT_EQ(read_file(elsewhere), "{not json");
  EXPECT_EQ(file_mode(elsewhere), 0644u);
  EXPECT_FALSE(fs::is_symlink(file()));
  EXPECT_EQ(json::parse(read_file(file())), (json{{"a", 1}}));
  auto kept = kept_files(file());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(fs::read_symlink(kept[0]), elsewhere);
}

// What cannot be read at all is not known to be unreadable content: it is neither kept nor
// replaced, and the opening fails with the reason until it can be read. What is no regular file
// is never waited on: a named pipe without a writer would block the opening for ever.
TEST_F(StoreTest, FileThatCannotBeReadFailsTheOpeningAndIsLeftAsItIs) {
  struct Case {
    const SpecialFile* special;  // what takes the file's place; none: a folder
    std::string reason;          // the opening's error after "failed to read <name>: "
  };
  std::vector<Case> cases = {{nullptr, "Is a directory (os error 21)"}};
  for (const auto& f : special_files())  // a link is followed: it names a named pipe
    cases.push_back({&f, "it is " + std::string(f.type == fs::file_type::symlink ? "a named pipe" : f.kind) +
                             ", not a regular file"});
  const fs::path pipe_elsewhere = home_.root() / "pipe";
  ASSERT_EQ(::mkfifo(pipe_elsewhere.c_str(), 0600), 0);
  fs::create_directories(home_.data_dir());
  for (const char* name : {"settings.json", "orlo-settings.json"})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name) + " is " + (c.special ? c.special->kind : "a folder"));
      const fs::file_type type = c.special ? c.special->type : fs::file_type::directory;
      if (!c.special) {
        fs::create_directories(file(name) / "inner");
      } else if (!make_special_file(*c.special, file(name), pipe_elsewhere)) {
        std::printf("not checked here: this user cannot make %s\n", c.special->kind);
        continue;
      }
      auto app = make_app();
      for (int attempt = 0; attempt < 2; ++attempt) {  // a failed opening is not remembered
        auto s = shell::open_store(*app, name);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), "failed to read " + std::string(name) + ": " + c.reason);
      }
      EXPECT_TRUE(shell::flush_all(*app).ok());
      EXPECT_EQ(fs::symlink_status(file(name)).type(), type);
      EXPECT_TRUE(kept_files(file(name)).empty());
      fs::remove_all(file(name));
      EXPECT_TRUE(shell::open_store(*app, name).ok());
    }
  EXPECT_EQ(fs::status(pipe_elsewhere).type(), fs::file_type::fifo);
}

// The opening refuses a file over the settings' bound, so a save never writes one: the last good
// file stays, and the next save once the store is small again writes it.
TEST_F(StoreTest, ASaveNeverWritesAFileTheOpeningWouldRefuse) {
  auto store = open();
  store->set("small", "kept");
  ASSERT_TRUE(store->save());
  store->set("huge", std::string(own_file_max::kSettings, 'x'));
  auto s = store->save();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "the settings are larger than " + std::to_string(own_file_max::kSettings) + " bytes");
  EXPECT_LT(fs::file_size(file()), 1024u);
  store->remove("huge");
  ASSERT_TRUE(store->save());
  store.reset();
  app_.reset();
  app_ = make_app();
  EXPECT_EQ(open()->snapshot(), (json{{"small", "kept"}}));
}

TEST_F(StoreTest, ChangesSurviveARestart) {
  auto store = open();
  store->set("kept", "yes");
  store->set("gone", 1);
  store->remove("gone");
  store.reset();
  app_.reset();  // the store writes what it still holds when the application goes away
  app_ = make_app();
  auto again = open();
  EXPECT_EQ(again->snapshot(), (json{{"kept", "yes"}}));
}

TEST_F(StoreTest, NamesOutsideTheDataDirectoryAreRefused) {
  for (const char* name : {"../settings.json", "/tmp/settings.json", "a/../../b.json", ""}) {
    auto s = shell::open_store(*app_, name);
    EXPECT_FALSE(s.ok()) << name;
  }
  EXPECT_TRUE(shell::open_store(*app_, "sub/inner.json").ok());
}

TEST_F(StoreTest, ConcurrentChangesAllArrive) {
  auto store = open();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      auto mine = shell::open_store(*app_, "settings.json");
      for (int i = 0; i < 50; ++i) (*mine)->set("k" + std::to_string(t) + "_" + std::to_string(i), i);
    });
  for (auto& th : threads) th.join();
  ASSERT_TRUE(shell::flush_all(*app_).ok());
  EXPECT_EQ(json::parse(read_file(file())).size(), 400u);
}

}  // namespace
}  // namespace orlo::testing

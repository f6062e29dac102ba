#include "shell/store.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "db/settings_test_support.hpp"
#include "util/build_config.hpp"

namespace orlo::testing {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class StoreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    build_config().store_save_delay = saved_delay_;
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

TEST_F(StoreTest, UnparsableFileIsNeverOverwritten) {
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"broken JSON", "{\"auth_access_token\": \"tok-SECRET-123\" oops"},
      {"array at the top", "[\"tok-SECRET-123\"]"},
      {"empty file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDataHome home;
    auto app = make_app();
    auto path = home.data_dir() / "settings.json";
    write_file(path, c.content);
    for (int attempt = 0; attempt < 2; ++attempt) {  // a failed opening is not remembered
      auto s = shell::open_store(*app, "settings.json");
      ASSERT_FALSE(s.ok());
      EXPECT_NE(s.error().find("settings.json"), std::string::npos) << s.error();
      EXPECT_EQ(s.error().find("SECRET"), std::string::npos) << "the file's content leaked: " << s.error();
    }
    EXPECT_TRUE(shell::flush_all(*app).ok());
    app.reset();
    EXPECT_EQ(read_file(path), c.content);
  }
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

// The real program (test entry point) with its wall clock stepped for it alone
// (support/wall_offset_preload.c, which shifts the clock's reads and the waits on it), the data
// folder kept across restarts: a daily and a weekly schedule run once, then the clock is stepped
// back and forward with the program running on or restarted, and each step's run counts are
// read after five more of the scheduler's checks (a schedule due at every check counts them).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/fake_service.hpp"
#include "support/http_server.hpp"
#include "support/ipc_call.hpp"
#include "support/orlo_process.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace orlo::testing;
using namespace std::chrono;

class ScheduleClockProcess : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef ORLO_WALL_OFFSET_PRELOAD
    GTEST_SKIP() << "the wall clock cannot be stepped in this build";
#else
    // No real keyring: with no bus the program keeps credentials in memory.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orlo-test-bus", 1);
    clock_fd_ = ::open((dir_.path() / "offset").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(clock_fd_, 0);
    set_clock(0s);
    fs::create_directories(dir_.path() / "data");
    std::ofstream(dir_.path() / "overrides.json")
        << json{{"automation_first_delay", 100}, {"automation_check_interval", 100}, {"sync_first_delay", 60'000}}.dump();
    service_.on_json("POST", "/api/auth/token/",
                     {{"access_token", "access-1"},
                      {"refresh_token", "refresh-1"},
                      {"user", {{"id", 7}, {"email", "ada@example.com"}, {"first_name", "Ada"}, {"last_name", "L"}}}});
    service_.on("POST", "/api/orlo/devices/register/", {{.status = 201}});
    receiver_ = std::make_unique<HttpServer>([](const HttpRequest&) { return HttpResponse{200, "{}"}; });
#endif
  }
  void TearDown() override {
    proc_.reset();
    if (clock_fd_ >= 0) ::close(clock_fd_);
  }

  void set_clock(seconds offset) {
    const std::int64_t n = offset.count();
    ASSERT_EQ(::pwrite(clock_fd_, &n, sizeof n, 0), static_cast<ssize_t>(sizeof n));
  }

  // Starts (or restarts) the program on the same data folder and signs in; credentials are kept
  // in memory only, so each start signs in again.
  void start() {
#ifdef ORLO_WALL_OFFSET_PRELOAD
    proc_.reset();
    ::setenv("LD_PRELOAD", ORLO_WALL_OFFSET_PRELOAD, 1);
    ::setenv("ORLO_WALL_OFFSET_FILE", (dir_.path() / "offset").c_str(), 1);
    proc_ = std::make_unique<OrloProcess>(
        ORLO_TESTHOST, std::vector<std::string>{"--serve", "--overrides", (dir_.path() / "overrides.json").string()},
        20s * kTimeScale, dir_.path() / "data");
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("ORLO_WALL_OFFSET_FILE");
    must("auth_set_base_url", {{"baseUrl", service_.origin()}});
    must("auth_login", {{"email", "ada@example.com"}, {"password", "pw"}});
#endif
  }

  json must(const std::string& cmd, const json& args = json::object()) {
    auto [ok, answer] = ipc_call(*proc_, cmd, args, 20s * kTimeScale);
    EXPECT_TRUE(ok) << cmd << ": " << answer;
    return answer;
  }

  void create(const std::string& name, const std::string& interval, const std::string& unit) {
    json data = {{"name", name},
                 {"enabled", true},
                 {"site", ""},
                 {"trigger", {{"type", "schedule"}, {"config", {{"interval", interval}, {"unit", unit}}}}},
                 {"actions", {{{"type", "webhook"}, {"config", {{"url", receiver_->origin() + "/" + name}, {"body", "{}"}}}}}}};
    must("create_automation", {{"data", data.dump()}});
  }

  std::size_t runs_of(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& r : receiver_->requests()) n += r.target == "/" + name;
    return n;
  }

  // Polls until `done` holds, or the limit passes.
  static bool eventually(const std::function<bool()>& done, milliseconds limit) {
    const auto end = steady_clock::now() + limit;
    while (!done()) {
      if (steady_clock::now() > end) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // Five more checks of the scheduler than now (the witness runs at every check).
  bool five_checks() {
    const std::size_t from = runs_of("witness");
    return eventually([&] { return runs_of("witness") >= from + 5; }, 20s * kTimeScale);
  }

  TempDir dir_;
  int clock_fd_ = -1;
  FakeService service_;
  std::unique_ptr<HttpServer> receiver_;
  std::unique_ptr<OrloProcess> proc_;
};

TEST_F(ScheduleClockProcess, ClockStepsRunningOrRestartedNeitherRepeatNorHoldASchedule) {
  start();
  create("daily", "1", "days");
  create("weekly", "1", "weeks");
  create("witness", "0", "hours");
  ASSERT_TRUE(eventually([&] { return runs_of("daily") == 1 && runs_of("weekly") == 1; }, 20s * kTimeScale));
  ASSERT_TRUE(five_checks());

  struct Step {
    std::string name;
    seconds offset;  // of the wall clock from now on
    bool restart;
    std::size_t daily, weekly;
  };
  const Step steps[] = {
      {"back 1 day, restarted", -days(1), true, 1, 1},
      {"back 30 days, restarted", -days(30), true, 1, 1},
      {"forward to the present, running", 0s, false, 1, 1},
      {"forward 1 day, running", days(1), false, 2, 1},
      {"back 1 day, running", 0s, false, 2, 1},
      {"back 1 day, restarted", 0s, true, 2, 1},
      {"forward 8 days, restarted", days(8), true, 3, 2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    set_clock(s.offset);
    if (s.restart) start();
    ASSERT_TRUE(five_checks()) << "the scheduler stopped checking";
    EXPECT_EQ(runs_of("daily"), s.daily);
    EXPECT_EQ(runs_of("weekly"), s.weekly);
  }
}

// The processor time `pid` has used so far, in clock ticks.
long processor_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

TEST(ScheduleClockPreload, AProgramWithItsClockSetBackIdlesAsOneLeftAlone) {
#ifndef ORLO_WALL_OFFSET_PRELOAD
  GTEST_SKIP() << "the wall clock cannot be stepped in this build";
#else
  // The shift moves the waits on the wall clock too: else every deadline taken from a clock set
  // back lies in the past, and the allocator's background threads spin on them.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orlo-test-bus", 1);
  TempDir dir;
  std::vector<std::unique_ptr<OrloProcess>> programs;
  for (const seconds offset : {seconds(0), seconds(-days(30))}) {
    const auto name = "offset" + std::to_string(offset.count());
    const std::int64_t n = offset.count();
    std::ofstream(dir.path() / name, std::ios::binary).write(reinterpret_cast<const char*>(&n), sizeof n);
    ::setenv("LD_PRELOAD", ORLO_WALL_OFFSET_PRELOAD, 1);
    ::setenv("ORLO_WALL_OFFSET_FILE", (dir.path() / name).c_str(), 1);
    programs.push_back(std::make_unique<OrloProcess>(ORLO_EXECUTABLE, std::vector<std::string>{"--serve"},
                                                     20s * kTimeScale, dir.path() / (name + "-data")));
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("ORLO_WALL_OFFSET_FILE");
  }
  const long left_alone = processor_ticks(programs[0]->pid()), set_back = processor_ticks(programs[1]->pid());
  // Idleness can only be seen over a while: a program spinning on past deadlines would use
  // most of a core in it.
  std::this_thread::sleep_for(2s);
  const long baseline = processor_ticks(programs[0]->pid()) - left_alone;
  EXPECT_LE(processor_ticks(programs[1]->pid()) - set_back, baseline + 20)
      << "the program with its clock set back used more processor time than the one left alone (" << baseline
      << " ticks)";
#endif
}

}  // namespace

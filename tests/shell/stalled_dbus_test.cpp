// The real executable with desktop services that never answer (a notification daemon, a Secret
// Service on a private D-Bus session): the calls that wait on them must not hold the main
// thread, so every other call of the page is still answered at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/orlo_process.hpp"
#include "support/stalled_bus.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"
#include "util/http.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;

orlo::Result<orlo::http::Response> call(const orlo::testing::OrloProcess& p, const std::string& cmd, const json& args,
                                        std::chrono::milliseconds timeout) {
  orlo::http::Request req;
  req.method = "POST";
  req.url = p.origin() + "/ipc/" + cmd;
  req.headers = {{"Authorization", "Bearer " + p.token()}, {"Content-Type", "application/json"}};
  req.body = args.dump();
  req.timeout = timeout;
  return orlo::http::send(req);
}

// Sets an environment variable for the life of the object (children inherit it).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(StalledDesktopServices, MainThreadKeepsAnswering) {
  struct Case {
    const char* name;
    const char* service;                           // the stalled bus name
    std::function<void(const fs::path&)> prepare;  // the data folder before start
    std::string command;                           // the call that waits on the service, if any
    json args;
  };
  const Case cases[] = {
      {"notification shown while the daemon stalls", "org.freedesktop.Notifications", nullptr,
       "plugin:notification%7Cnotify", json{{"options", {{"title", "Done"}, {"body", "the export finished"}}}}},
      {"credentials migrated at start while the Secret Service stalls", "org.freedesktop.secrets",
       [](const fs::path& data) {
         fs::create_directories(data / "ca.vantel.orlo-desktop");
         std::ofstream(data / "ca.vantel.orlo-desktop" / "settings.json") << R"({"cloud_openai_api_key":"sk-test"})";
       },
       "", json()},
  };
  for (const auto& c : cases) {
    orlo::testing::StalledBus bus({c.service});
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus.address());
    orlo::testing::TempDir data;
    if (c.prepare) c.prepare(data.path());
    // Start-up itself must not wait for the service (its D-Bus time-out is 25 s).
    std::unique_ptr<orlo::testing::OrloProcess> proc;
    try {
      proc = std::make_unique<orlo::testing::OrloProcess>(ORLO_EXECUTABLE, std::vector<std::string>{"--serve"},
                                                          10s * orlo::testing::kTimeScale, data.path());
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.name << ": no address within " << 10 * orlo::testing::kTimeScale << " s (" << e.what() << ")";
      continue;
    }
    // The call that waits on the service; its answer does not matter (it may be its time-out).
    std::future<void> waiting;
    if (!c.command.empty()) waiting = std::async(std::launch::async, [&] { (void)call(*proc, c.command, c.args, 3s); });
    // The service has been asked and holds the question.
    for (int i = 0; i < 500 * orlo::testing::kTimeScale && bus.calls() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GT(bus.calls(), 0) << c.name << ": the service was never asked";
    auto started = std::chrono::steady_clock::now();
    auto res = call(*proc, "is_admin_build", json::object(), 2s * orlo::testing::kTimeScale);
    EXPECT_TRUE(res) << c.name << ": " << (res ? "" : res.error());
    if (res) {
      EXPECT_EQ(res->body, "false") << c.name;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms * orlo::testing::kTimeScale) << c.name;
  }
}

}  // namespace

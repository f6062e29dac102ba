#include "mcp/store_wait.hpp"

#include <chrono>
#include <memory>
#include <thread>

#include "db/keystore.hpp"
#include "mcp/state.hpp"
#include "mcp/sync.hpp"
#include "shell/app.hpp"
#include "util/lifetime.hpp"
#include "util/log.hpp"

namespace orlo::mcp {

namespace {

// Starts under way when the store was read may have read their settings before: they end before
// the waiting servers are looked at, so that a wait one of them records is not missed.
void start_waiting_servers(const std::weak_ptr<shell::App>& weak) {
  constexpr auto kLook = std::chrono::milliseconds(100);
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    for (;;) {
      auto app = weak.lock();
      if (!app || lifetime::quitting()) return;
      if (!app->state<McpState>().pending.any()) break;
      app.reset();
      std::this_thread::sleep_for(kLook);
    }
    auto app = weak.lock();
    if (!app || !app->state<McpState>().failures.any_waiting()) return;
    start_enabled_mcp_servers(*app);
  }
}

// Servers take up to their time-outs to start: not on the thread that read the store.
void look_on_a_thread(const std::weak_ptr<shell::App>& weak) {
  auto started = lifetime::start_thread("mcp-store-read", [weak] { start_waiting_servers(weak); });
  if (!started && !lifetime::quitting())
    logger("mcp")->warn("Tool servers waiting for the credential store not started: {}", started.error());
}

}  // namespace

void start_waiting_servers_once_the_store_is_read(shell::App& app) {
  std::weak_ptr<shell::App> weak = app.handle();
  db::keystore_when_read([weak] {
    if (weak.expired()) return false;
    look_on_a_thread(weak);
    return true;
  });
}

void start_waiting_servers_now(shell::App& app) { look_on_a_thread(app.handle()); }

}  // namespace orlo::mcp

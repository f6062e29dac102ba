/*
 * Copies the running servers out of the shared table, tells each on its own thread, and waits
 * until a shared count reaches zero or the bound passes.
 */
#include "mcp/before_quit.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "mcp/running_server.hpp"
#include "mcp/state.hpp"
#include "shell/app.hpp"
#include "util/lifetime.hpp"

namespace orlo::mcp {

void tell_servers_before_quit(shell::App& app, std::chrono::milliseconds bound) {
  auto state = app.try_state<McpState>();
  if (!state) return;
  std::vector<std::shared_ptr<RunningServer>> running;
  {
    // Held only while copying; the shared pointers keep the servers alive afterwards.
    auto servers = state->servers.lock();
    for (const auto& [id, server] : *servers)
      if (server) running.push_back(server);
  }
  if (running.empty()) return;

  struct Left {
    std::mutex mu;
    std::condition_variable told;
    std::size_t count = 0;  // guarded by mu
  };
  // Shared because threads may outlast the wait, and so this call's stack.
  auto left = std::make_shared<Left>();
  left->count = running.size();
  // Also called when a thread cannot start, since the wait would otherwise last the full bound.
  const auto one_told = [left] {
    {
      std::lock_guard lk(left->mu);
      --left->count;
    }
    left->told.notify_all();
  };
  // Each on its own thread: one slow server keeps no other from hearing in time.
  for (auto& server : running)
    if (!lifetime::start_thread("mcp-quit", [server, bound, one_told] {
          server->before_quit(bound);
          one_told();
        }))
      one_told();
  std::unique_lock lk(left->mu);
  left->told.wait_for(lk, bound, [&] { return left->count == 0; });
}

}  // namespace orlo::mcp

#pragma once
// What the administration console shares between its tasks: the gate that runs its syncs one
// at a time. Registered on first use.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::admin {

struct AdminState {
  // One sync at a time: a caller that finds one running waits for it and takes its outcome.
  std::mutex sync_mu;
  std::condition_variable sync_cv;
  bool sync_running = false;   // guarded by sync_mu
  std::uint64_t sync_round = 0;  // guarded by sync_mu; counts finished syncs
  Status last_sync;            // guarded by sync_mu
};

AdminState& admin_state(shell::App& app);

}  // namespace orlo::admin

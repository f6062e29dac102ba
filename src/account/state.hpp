#pragma once
// What the account subsystem shares between its tasks: the session generation, the one
// token refresh in flight, the latch of the session-expired event, and the gate that runs
// full syncs one at a time. Registered on first use.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::account {

// How a token refresh ended.
enum class RefreshKind {
  Ok,           // a new access token is stored
  Refused,      // the service said the refresh token is not valid, or none is stored
  Unavailable,  // no answer, any other refusal or an unreadable answer: the session is kept
  Ended,        // the session ended while the refresh ran; nothing was stored
};

struct RefreshOutcome {
  RefreshKind kind = RefreshKind::Unavailable;
  std::string token;   // Ok: the new access token
  std::string detail;  // otherwise: why, for logs and error texts (never a token or a body)
  // Unavailable: the service asked to be asked again later (408, 429, a server error), after
  // this long (its Retry-After, bounded)
  std::optional<std::chrono::milliseconds> retry_after;
};

struct AccountState {
  // Changes whenever a session begins or ends. Cache writes of a sync check, under the
  // database lock, that it still holds the value the sync started with.
  std::atomic<std::uint64_t> generation{1};

  // Serialises the changes of the stored tokens against the generation: a refresh that
  // finishes after a sign-out must not store its tokens.
  std::mutex session_mu;

  // The one refresh in flight; callers that arrive meanwhile take its outcome.
  std::mutex refresh_mu;
  std::condition_variable refresh_cv;
  bool refreshing = false;          // guarded by refresh_mu
  std::uint64_t refresh_round = 0;  // guarded by refresh_mu; counts finished refreshes
  RefreshOutcome last_refresh;      // guarded by refresh_mu

  // The generation for which `session-expired` was last emitted (once per session).
  std::atomic<std::uint64_t> expired_announced{0};

  // Full syncs run one at a time. A caller whose request came before the start of a run that
  // then finished takes that run's result instead of starting another.
  std::mutex sync_mu;
  std::condition_variable sync_cv;
  bool sync_running = false;         // guarded by sync_mu
  // Requests that came while a run was going, answered by the runner; guarded by sync_mu.
  std::vector<std::pair<std::uint64_t, std::function<void(const Status&)>>> sync_waiters;
  std::uint64_t sync_requested = 0;  // guarded by sync_mu; tickets handed out
  std::uint64_t sync_finished = 0;   // guarded by sync_mu; the last ticket a finished run covers
  Status last_sync;                  // guarded by sync_mu
};

AccountState& account_state(shell::App& app);

}  // namespace orlo::account

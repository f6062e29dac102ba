#pragma once
// The two activities that live as long as the application: the background sync of the
// business data and the token keepalive. Both wait on timers of the run time, hold the
// application only weakly, and end when it is gone.
namespace orlo::shell {
class App;
}

namespace orlo::account {

// First run after the first delay; then, while an access token is stored, a full sync every
// interval of `SyncModeState` (read after each cycle).
void start_background_sync_loop(shell::App& app);

// One token refresh per keepalive interval while an access token is stored, the first after
// the first delay plus one interval. A refused refresh emits `session-expired`; a service
// that cannot be reached keeps the session and is tried again at the next interval.
void start_token_keepalive_loop(shell::App& app);

}  // namespace orlo::account

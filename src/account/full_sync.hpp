#pragma once
// The full sync: all of the signed-in user's business data pulled into the cache in one
// pass (clients, summaries, activity, insights, product reports, leads), the events derived
// from the fresh leads and alerts handed to the automation engine, and `sync-complete`.
#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::account {

// Runs a full sync. Syncs run one at a time: a caller that finds one running waits for it,
// and when another run started after the caller asked and has finished, the caller takes
// that run's result rather than starting one more.
Status run_full_sync(shell::App& app);

}  // namespace orlo::account

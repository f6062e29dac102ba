#pragma once
// The full sync: all of the signed-in user's business data pulled into the cache in one
// pass (clients, summaries, activity, insights, product reports, leads), the events derived
// from the fresh leads and alerts handed to the automation engine, and `sync-complete`. Each
// kind of data is stored as soon as its last answer is in, and `sync-part` {step} then says
// which ("clients", "summaries", "activity", "insights", "reports", "leads").
#include <functional>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::account {

// Asks for a full sync; `done` gets its result. Syncs run one at a time: when none runs, the
// sync runs on the calling thread; when one runs, the request is queued and nothing waits:
// the running one then runs once more for the queued requests and answers them. A request
// made before a run started takes that run's result.
void request_full_sync(shell::App& app, std::function<void(const Status&)> done);

// The same, waiting for the result (plain threads and tests; never on a worker).
Status run_full_sync(shell::App& app);

// The error of the last finished run, or nothing when it succeeded or none has finished since
// the start. A failed run also emits `sync-failed` {timestamp, error}, so that a page that shows
// no data can say the sync failed (the sync after sign-in answers no command).
std::optional<std::string> last_sync_error(shell::App& app);

// Whether a full sync runs now.
bool full_sync_running(shell::App& app);

}  // namespace orlo::account

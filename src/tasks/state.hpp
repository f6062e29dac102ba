#pragma once
// The background tasks known to the process, and the cancellation token of each running one.
#include <map>
#include <memory>
#include <string>

#include "records/tasks.hpp"
#include "util/http.hpp"
#include "util/poison_mutex.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::tasks {

struct TaskManagerState {
  PoisonMutex<std::map<std::string, records::BackgroundTask>> tasks;
  PoisonMutex<std::map<std::string, std::shared_ptr<http::CancelToken>>> cancel_tokens;
};

// Fails, in the cache, every background task left pending or running by the last run, and
// puts the newest 50 stored tasks into the task map.
void fail_interrupted_tasks(shell::App& app);

}  // namespace orlo::tasks

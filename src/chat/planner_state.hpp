#pragma once
// The plan of each conversation, and the interrupts the user typed while a reply streamed.
// Keys are conversation ids compared byte for byte.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "records/tasks.hpp"
#include "util/async_mutex.hpp"
#include "util/http.hpp"

namespace orlo::chat {

struct PlannerState {
  AsyncMutex<std::map<std::string, records::Plan, std::less<>>> plans;
  AsyncMutex<std::map<std::string, std::deque<std::string>, std::less<>>> interrupts;
  // The chat turns under way, by conversation, so that Stop can end them; and the Stops that
  // found no turn of their conversation, by when they came, for a turn that arrives late.
  struct Turns {
    std::multimap<std::string, std::shared_ptr<http::CancelToken>, std::less<>> running;
    std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> early_stops;
    // When each conversation's last turn ended: a Stop just after is that turn's, not the next's.
    std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> ended;
  };
  AsyncMutex<Turns> turns;
};

}  // namespace orlo::chat

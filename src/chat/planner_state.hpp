#pragma once
// The plan of each conversation, and the interrupts the user typed while a reply streamed.
// Keys are conversation ids compared byte for byte.
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "records/tasks.hpp"
#include "util/async_mutex.hpp"

namespace orlo::chat {

struct PlannerState {
  AsyncMutex<std::map<std::string, records::Plan, std::less<>>> plans;
  AsyncMutex<std::map<std::string, std::deque<std::string>, std::less<>>> interrupts;
};

}  // namespace orlo::chat

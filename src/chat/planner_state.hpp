#pragma once
// The plan of each conversation, and the interrupts the user typed while a reply streamed.
#include <deque>
#include <map>
#include <string>

#include "records/tasks.hpp"
#include "util/async_mutex.hpp"

namespace orlo::chat {

struct PlannerState {
  AsyncMutex<std::map<std::string, records::Plan>> plans;
  AsyncMutex<std::map<std::string, std::deque<std::string>>> interrupts;
};

}  // namespace orlo::chat

#pragma once
// Tool actions waiting for the user's approval, and the outcomes of decided ones.
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "util/async_mutex.hpp"

namespace orlo::chat {

struct PendingAction {
  std::string id;
  std::string conversation_id;
  std::string tool_name;
  std::string server_id;
  nlohmann::json input;
};

struct ApprovalQueueState {
  AsyncMutex<std::map<std::string, PendingAction>> pending;
  AsyncMutex<std::map<std::string, nlohmann::json>> outcomes;
};

}  // namespace orlo::chat

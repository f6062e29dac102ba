#pragma once
// Tool actions waiting for the user's approval, and the decisions taken on them. Lock order:
// the pending map first, then the outcome map.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "chat/tool_outcome.hpp"
#include "util/async_mutex.hpp"
#include "util/http.hpp"

namespace orlo::chat {

struct PendingAction {
  std::string id;
  std::string conversation_id;
  std::string tool_name;  // as the page is shown it: a server's tool by its own name
  std::string server_id;  // the running server the call goes to; empty for a built-in tool
  std::string server_tool_name;  // the tool's name on that server
  nlohmann::json input;
  // The waiting turn's token: its Stop ends an approved call while the server works on it.
  std::shared_ptr<http::CancelToken> cancel;
};

enum class Decision { Approved, Rejected };

struct ActionOutcome {
  Decision decision = Decision::Rejected;
  // What the tool answered, when the approving command ran it itself (a tool of a running
  // server); empty until that call has ended.
  std::optional<ToolOutcome> executed;
};

struct ApprovalQueueState {
  AsyncMutex<std::map<std::string, PendingAction>> pending;
  AsyncMutex<std::map<std::string, ActionOutcome>> outcomes;

  // Woken whenever a decision or an outcome is recorded (and at quit): a waiting turn then
  // looks at the maps again instead of polling them.
  std::mutex changed_mu;
  std::condition_variable changed;
  std::uint64_t version = 0;
  void notify() {
    {
      std::lock_guard lk(changed_mu);
      ++version;
    }
    changed.notify_all();
  }
  std::uint64_t current_version() {
    std::lock_guard lk(changed_mu);
    return version;
  }
};

}  // namespace orlo::chat

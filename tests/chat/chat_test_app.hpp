#pragma once
// An application with the states a chat turn reaches (approval queue, planner, tool servers),
// a recorder of its events, and the approval waits shortened.
#include <memory>

#include "chat/approval_state.hpp"
#include "chat/planner_state.hpp"
#include "mcp/state.hpp"
#include "support/event_recorder.hpp"
#include "support/test_app.hpp"
#include "util/build_config.hpp"

namespace orlo::testing {

class ChatTestApp {
 public:
  ChatTestApp() : saved_(build_config()) {
    build_config().approval_poll_interval = std::chrono::milliseconds(2);
    app->manage(std::make_shared<chat::ApprovalQueueState>());
    app->manage(std::make_shared<chat::PlannerState>());
    app->manage(std::make_shared<mcp::McpState>());
  }
  ~ChatTestApp() { build_config() = saved_; }

  BuildConfig saved_;
  TempDir dir;
  std::shared_ptr<shell::App> app = make_test_app(dir);
  std::shared_ptr<EventRecorder> events = EventRecorder::attach(*app);
};

}  // namespace orlo::testing

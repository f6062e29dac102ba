#pragma once
// A chat-ready application (approval queue, planner, tool servers, event recorder) that also
// has a real cache database, so whole turns can build their system prompt.
#include <filesystem>

#include "../chat/chat_test_app.hpp"
#include "chat/prompt.hpp"
#include "db/db_state.hpp"
#include "db/schema.hpp"

namespace orlo::testing {

class LocalTestApp : public ChatTestApp {
 public:
  LocalTestApp() {
    auto data_dir = *app->app_data_dir();
    std::filesystem::create_directories(data_dir);
    auto conn = db::open_cache(data_dir);
    if (conn.ok() && db::create_schema(*conn).ok()) app->manage(std::make_shared<DbState>(std::move(*conn)));
  }
  // The prompt a turn builds for a message, with no site.
  std::string prompt(std::string_view message) { return chat::build_system_prompt(*app, "", {}, message); }
};

}  // namespace orlo::testing

#pragma once
// What one tool call comes to, as the model and the page are told it.
#include <string>

namespace orlo::chat {

struct ToolOutcome {
  std::string result;
  bool is_error = false;
  bool operator==(const ToolOutcome&) const = default;
};

}  // namespace orlo::chat

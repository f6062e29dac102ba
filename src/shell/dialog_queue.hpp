#pragma once
// Answers for file dialogs when there is no window (loopback host): tests and tools push the
// answers that the next dialogs give, in order. An empty queue answers as a cancelled dialog.
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

namespace orlo::shell {

class DialogQueue {
 public:
  void push(nlohmann::json answer) {
    std::lock_guard lk(mu_);
    answers_.push_back(std::move(answer));
  }
  std::optional<nlohmann::json> pop() {
    std::lock_guard lk(mu_);
    if (answers_.empty()) return std::nullopt;
    auto a = std::move(answers_.front());
    answers_.pop_front();
    return a;
  }

 private:
  std::mutex mu_;
  std::deque<nlohmann::json> answers_;
};

// The process-wide queue used by the dialog plugin in loopback mode.
inline DialogQueue& dialog_queue() {
  static DialogQueue q;
  return q;
}

}  // namespace orlo::shell

#pragma once
// Helpers for calling command handlers and the dispatcher in tests: an invocation whose
// reply is recorded.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/ipc.hpp"

namespace orlo::testing {

struct RecordedReply {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<bool> ok;
  nlohmann::json value;

  // Waits up to `ms` for the answer; false when none came.
  bool wait(int ms = 5000) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return ok.has_value(); });
  }
};

inline shell::Invocation make_invocation(const std::string& command, nlohmann::json args,
                                         std::shared_ptr<RecordedReply> rec,
                                         std::shared_ptr<shell::App> app = nullptr) {
  shell::Invocation inv;
  inv.command = command;
  inv.args = std::move(args);
  inv.app = std::move(app);
  inv.reply = std::make_shared<shell::Reply>([rec](bool ok, std::string text) {
    std::lock_guard lk(rec->mu);
    rec->ok = ok;
    rec->value = nlohmann::json::parse(text);
    rec->cv.notify_all();
  });
  return inv;
}

}  // namespace orlo::testing

#pragma once
// Helpers for calling command handlers and the dispatcher in tests: an invocation whose
// reply is recorded.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "core/dispatch.hpp"
#include "shell/ipc.hpp"
#include "util/result.hpp"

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

// A command handler called directly, as the dispatcher's task would: its answer, or its error
// text. A handler that answers later is waited for (up to `late_ms`).
inline Result<nlohmann::json> call_handler(std::shared_ptr<shell::App> app, core::CommandFn fn,
                                           const std::string& command, nlohmann::json args = nlohmann::json::object(),
                                           int late_ms = 30000) {
  auto rec = std::make_shared<RecordedReply>();
  shell::Invocation inv = make_invocation(command, std::move(args), rec, std::move(app));
  auto answer = fn(inv);
  if (!answer) return std::move(answer).take_error();
  if (!answer->is_later()) return answer->value();
  inv.reply.reset();
  if (!rec->wait(late_ms)) return fail("no late answer");
  std::lock_guard lk(rec->mu);
  if (!*rec->ok) return fail(rec->value.is_string() ? rec->value.get<std::string>() : rec->value.dump());
  return rec->value;
}

// A command through the dispatcher, as the page calls it: {true, answer} or {false, error
// text}. The answer is parsed into an ordered value, so its member order can be checked.
inline std::pair<bool, nlohmann::ordered_json> dispatch_ordered(std::shared_ptr<shell::App> app,
                                                                const std::string& command,
                                                                nlohmann::json args = nlohmann::json::object(),
                                                                int wait_ms = 10000) {
  auto rec = std::make_shared<RecordedReply>();
  auto text = std::make_shared<std::string>();
  shell::Invocation inv;
  inv.command = command;
  inv.args = std::move(args);
  inv.app = std::move(app);
  inv.reply = std::make_shared<shell::Reply>([rec, text](bool ok, std::string t) {
    std::lock_guard lk(rec->mu);
    *text = std::move(t);
    rec->ok = ok;
    rec->cv.notify_all();
  });
  EXPECT_TRUE(core::invoke_handler(inv)) << command;
  EXPECT_TRUE(rec->wait(wait_ms)) << command;
  std::lock_guard lk(rec->mu);
  return {rec->ok.value_or(false), nlohmann::ordered_json::parse(text->empty() ? "null" : *text)};
}

}  // namespace orlo::testing

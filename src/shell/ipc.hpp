#pragma once
// One call of the page: a command name, its JSON arguments and the reply that answers it
// exactly once. Hosts create invocations; the dispatcher and the plugins consume them.
#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace orlo::shell {

class App;
using json = nlohmann::json;

// Answers a pending call exactly once. `send(ok, json_text)` is the host's way back to the
// page; it may be called on any thread. A reply dropped unanswered rejects the call.
class Reply {
 public:
  using Send = std::function<void(bool ok, std::string json_text)>;
  explicit Reply(Send send) : send_(std::move(send)) {}
  ~Reply() {
    if (!answered_.exchange(true) && send_) send_(false, json("call dropped without an answer").dump());
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  void resolve(const json& value) { answer(true, value); }
  // Resolves with JSON text that is already encoded (records in their declared order).
  void resolve_text(std::string json_text) {
    if (answered_.exchange(true)) return;
    send_(true, std::move(json_text));
  }
  void reject(const json& error) { answer(false, error); }
  bool answered() const { return answered_.load(); }

 private:
  void answer(bool ok, const json& value) {
    if (answered_.exchange(true)) return;
    send_(ok, value.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  Send send_;
  std::atomic<bool> answered_{false};
};

struct Invocation {
  std::string command;
  json args = json::object();
  std::string window_label = "main";
  // True when the call came from content of the embedded asset set.
  bool local_origin = true;
  std::shared_ptr<Reply> reply;
  std::shared_ptr<App> app;

  void resolve(const json& v) const { reply->resolve(v); }
  void reject(const std::string& text) const { reply->reject(json(text)); }
};

}  // namespace orlo::shell

#pragma once
// The vocabulary of commands shared by every subsystem: a handler's answer, its late reply,
// the handler's type and the row that names it. The table itself and the dispatcher are in
// core/, above the subsystems (core/dispatch.hpp); the namespace stays core for the handlers.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/ipc.hpp"
#include "util/result.hpp"

namespace orlo::core {

// A command's answer, kept as JSON text: a generic value is written with sorted keys, a
// record in its declared member order (ordered_json), or text a record writer produced.
class Answer {
 public:
  struct Text {
    std::string json;
  };
  Answer(const nlohmann::json& v) : text_(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) {}
  Answer(const nlohmann::ordered_json& v)
      : text_(v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) {}
  Answer(Text t) : text_(std::move(t.json)) {}
  // The answer of a handler that took a LateReply: the call is answered when the work ends.
  static Answer later() {
    Answer a(Text{""});
    a.later_ = true;
    return a;
  }
  bool is_later() const { return later_; }
  const std::string& text() const { return text_; }
  nlohmann::json value() const { return nlohmann::json::parse(text_); }

 private:
  std::string text_;
  bool later_ = false;
};

// The reply of a call whose work finishes elsewhere (a timer, a coroutine, a thread of its
// own): the handler takes it, starts the work and returns Answer::later(); the completion
// answers through it, on any thread. Dropped unanswered, it rejects the call. A handler that
// fails after taking it still answers with its error (the first answer wins).
class LateReply {
 public:
  explicit LateReply(std::shared_ptr<shell::Reply> reply) : reply_(std::move(reply)) {}
  void resolve(const Answer& a) const { reply_->resolve_text(a.text()); }
  void reject(const std::string& error) const { reply_->reject(nlohmann::json(error)); }
  void finish(const Result<Answer>& r) const {
    if (r)
      resolve(*r);
    else
      reject(r.error());
  }
  void finish(const Status& s) const {
    if (s)
      resolve(Answer(nlohmann::json(nullptr)));
    else
      reject(s.error());
  }

 private:
  std::shared_ptr<shell::Reply> reply_;
};

inline LateReply answer_later(shell::Invocation& inv) { return LateReply(inv.reply); }

// A command's handler: decodes its arguments from the invocation and does the work.
using CommandFn = Result<Answer> (*)(shell::Invocation&);

// Inline: on the main thread. Direct: where the call arrives (a host's thread), for a cheap
// answer that touches nothing the main thread owns. Task: on a worker of the shared run time.
// Long: a turn that may wait on the user or a peer for minutes (model turns with their
// approvals); it runs on a thread of its own, owned by the dispatcher and joined at quit, so
// it never holds a worker.
enum class Mode { Inline, Direct, Task, Long };

struct CommandRow {
  std::string_view name;
  Mode mode;
  CommandFn fn;
};

}  // namespace orlo::core

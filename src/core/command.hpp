#pragma once
// The command table and the dispatcher: the one way the page's named commands reach the
// handlers of their subsystems. Each row names the handler function, found in the owning
// subsystem's commands.cpp.
#include <nlohmann/json.hpp>
#include <span>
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
  const std::string& text() const { return text_; }
  nlohmann::json value() const { return nlohmann::json::parse(text_); }

 private:
  std::string text_;
};

// A command's handler: decodes its arguments from the invocation and does the work.
using CommandFn = Result<Answer> (*)(shell::Invocation&);

enum class Mode { Inline, Task };

struct CommandRow {
  std::string_view name;
  Mode mode;
  CommandFn fn;
};

std::span<const CommandRow> command_table();

// The shell's command handler. Runs on the main thread; returns false for an unknown name
// (the shell then answers "Command {} not found").
bool invoke_handler(shell::Invocation& inv);

}  // namespace orlo::core

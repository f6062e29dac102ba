// The `dialog` plugin: file choosers and message boxes. With a window they are GTK dialogs
// run without blocking the main loop, answered when the user responds; without one (the
// loopback host) the next answer of the dialog queue is given, or null (a cancelled dialog).
// Only the test entry point fills that queue.
#include <memory>

#include "shell/dialog_queue.hpp"
#include "shell/plugins.hpp"
#include "shell/window_module.hpp"
#include "util/args.hpp"

namespace orlo::shell {

namespace {

// The arguments' types, checked before any dialog opens: a file dialog takes an `options`
// object, a message box its texts.
Status check_args(const std::string& command, const json& a) {
  if (command != "message") {
    auto options = args::optional<args::Object>(a, command, "options");
    if (!options) return std::move(options).take_error();
    return {};
  }
  for (const char* key : {"message", "title", "kind", "okButtonLabel", "cancelButtonLabel"})
    if (auto text = args::optional<std::string>(a, command, key); !text) return std::move(text).take_error();
  return {};
}

class DialogPlugin : public Plugin {
 public:
  std::string name() const override { return "dialog"; }
  bool handle(const std::string& command, Invocation& inv) override {
    if (command != "open" && command != "save" && command != "message") return false;
    if (Status s = check_args(command, inv.args); !s) return inv.reject(s.error()), true;
    const WindowModule* gui = loaded_window_module();
    if (!gui || !gui->has_window()) {
      inv.resolve(dialog_queue().pop().value_or(nullptr));
      return true;
    }
    if (command == "message")
      gui->message_dialog(inv);
    else
      gui->file_dialog(inv, command == "save");
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace orlo::shell

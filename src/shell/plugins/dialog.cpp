// The `dialog` plugin: file choosers and message boxes. With a window they are GTK dialogs
// run without blocking the main loop, answered when the user responds; without one (the
// loopback host) the next answer of the dialog queue is given, or null (a cancelled dialog).
#include <memory>

#include "shell/dialog_queue.hpp"
#include "shell/plugins.hpp"
#include "shell/window_module.hpp"

namespace orlo::shell {

namespace {

class DialogPlugin : public Plugin {
 public:
  std::string name() const override { return "dialog"; }
  bool handle(const std::string& command, Invocation& inv) override {
    if (command != "open" && command != "save" && command != "message") return false;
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

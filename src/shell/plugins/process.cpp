// The `process` plugin: ending the program and starting it again.
#include "shell/plugins.hpp"
#include "util/args.hpp"

namespace orlo::shell {

namespace {

// Passes `exit` and `restart` on to the App, resolving the invocation first so that the page's
// answer is given before the program starts to end.
class ProcessPlugin : public Plugin {
 public:
  std::string name() const override { return "process"; }
  bool handle(const std::string& command, Invocation& inv) override {
    if (command == "exit") {
      auto code = args::optional<std::int32_t>(inv.args, command, "code");
      if (!code) return inv.reject(code.error()), true;
      inv.resolve(nullptr);
      // Without a code the program exits with 0; a code that args::optional refuses was rejected
      // above and the program keeps running.
      inv.app->exit(code->value_or(0));
      return true;
    }
    if (command == "restart") {
      inv.resolve(nullptr);
      inv.app->restart();
      return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Plugin> process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace orlo::shell

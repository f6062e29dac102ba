// The `process` plugin: ending the program and starting it again.
#include "shell/plugins.hpp"

namespace orlo::shell {

namespace {

class ProcessPlugin : public Plugin {
 public:
  std::string name() const override { return "process"; }
  bool handle(const std::string& command, Invocation& inv) override {
    if (command == "exit") {
      int code = 0;
      if (auto c = inv.args.find("code"); c != inv.args.end() && c->is_number_integer()) code = c->get<int>();
      inv.resolve(nullptr);
      inv.app->exit(code);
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

#include "shell/plugins.hpp"

namespace orlo::shell {

namespace {

class ShellOpenPlugin : public Plugin {
 public:
  std::string name() const override { return "shell"; }
  bool handle(const std::string&, Invocation&) override { return false; }
};

}  // namespace

std::unique_ptr<Plugin> shell_plugin() { return std::make_unique<ShellOpenPlugin>(); }

}  // namespace orlo::shell

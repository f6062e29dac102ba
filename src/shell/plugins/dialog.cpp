#include "shell/plugins.hpp"

namespace orlo::shell {

namespace {

class DialogPlugin : public Plugin {
 public:
  std::string name() const override { return "dialog"; }
  bool handle(const std::string&, Invocation&) override { return false; }
};

}  // namespace

std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace orlo::shell

#include "shell/plugins.hpp"

namespace orlo::shell {

namespace {

class ProcessPlugin : public Plugin {
 public:
  std::string name() const override { return "process"; }
  bool handle(const std::string&, Invocation&) override { return false; }
};

}  // namespace

std::unique_ptr<Plugin> process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace orlo::shell

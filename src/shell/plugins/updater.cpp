#include "shell/plugins.hpp"

namespace orlo::shell {

namespace {

class UpdaterPlugin : public Plugin {
 public:
  std::string name() const override { return "updater"; }
  bool handle(const std::string&, Invocation&) override { return false; }
};

}  // namespace

std::unique_ptr<Plugin> updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace orlo::shell

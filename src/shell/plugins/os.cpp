#include "shell/plugins.hpp"

namespace orlo::shell {

namespace {

class OsPlugin : public Plugin {
 public:
  std::string name() const override { return "os"; }
  bool handle(const std::string&, Invocation&) override { return false; }
};

}  // namespace

std::unique_ptr<Plugin> os_plugin() { return std::make_unique<OsPlugin>(); }

}  // namespace orlo::shell

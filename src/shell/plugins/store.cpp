#include "shell/plugins.hpp"

namespace orlo::shell {

namespace {

class StorePlugin : public Plugin {
 public:
  std::string name() const override { return "store"; }
  bool handle(const std::string&, Invocation&) override { return false; }
};

}  // namespace

std::unique_ptr<Plugin> store_plugin() { return std::make_unique<StorePlugin>(); }

}  // namespace orlo::shell

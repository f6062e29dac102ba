#include "shell/plugins.hpp"
#include "shell/store.hpp"

namespace orlo::shell {

namespace {

// The settings-store files belong to the application: the plugin registers their registry.
// The page reaches settings only through the application's commands, so the plugin answers
// no commands of its own ("Command ... not found").
class StorePlugin : public Plugin {
 public:
  std::string name() const override { return "store"; }
  void init(App& app) override { app.manage(std::make_shared<StoreRegistry>()); }
  bool handle(const std::string&, Invocation&) override { return false; }
};

}  // namespace

std::unique_ptr<Plugin> store_plugin() { return std::make_unique<StorePlugin>(); }

}  // namespace orlo::shell

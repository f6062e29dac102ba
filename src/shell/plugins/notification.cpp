#include "shell/plugins.hpp"

namespace orlo::shell {

namespace {

class NotificationPlugin : public Plugin {
 public:
  std::string name() const override { return "notification"; }
  bool handle(const std::string&, Invocation&) override { return false; }
};

}  // namespace

std::unique_ptr<Plugin> notification_plugin() { return std::make_unique<NotificationPlugin>(); }

}  // namespace orlo::shell

// The `notification` plugin: desktop notifications through libnotify. The desktop decides
// whether they are shown, so the page is always told that permission is granted.
#include <libnotify/notify.h>

#include "shell/plugins.hpp"

namespace orlo::shell {

namespace {

class NotificationPlugin : public Plugin {
 public:
  std::string name() const override { return "notification"; }

  void init(App& app) override { app_name_ = app.context().product_name; }

  bool handle(const std::string& command, Invocation& inv) override {
    if (command == "is_permission_granted") return inv.resolve(true), true;
    if (command == "request_permission" || command == "permission_state") return inv.resolve("granted"), true;
    if (command != "notify" && command != "show") return false;
    // The page passes {options: {title, body}}; a flat {title, body} is taken as well.
    const auto& opts = inv.args.contains("options") && inv.args["options"].is_object() ? inv.args["options"] : inv.args;
    std::string title = opts.value("title", std::string());
    std::string body = opts.value("body", std::string());
    if (title.empty() && body.empty()) return inv.reject("a notification needs a title or a body"), true;
    if (!notify_is_initted() && !notify_init(app_name_.c_str()))
      return inv.reject("notifications are not available"), true;
    NotifyNotification* n = notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
    GError* err = nullptr;
    gboolean shown = notify_notification_show(n, &err);
    g_object_unref(n);
    if (!shown) {
      std::string text = err ? err->message : "unknown error";
      g_clear_error(&err);
      return inv.reject("the notification could not be shown: " + text), true;
    }
    inv.resolve(nullptr);
    return true;
  }

 private:
  std::string app_name_ = "ORLO Desktop";
};

}  // namespace

std::unique_ptr<Plugin> notification_plugin() { return std::make_unique<NotificationPlugin>(); }

}  // namespace orlo::shell

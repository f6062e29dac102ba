// Desktop notifications through libnotify, shared by the `notification` plugin and the back end.
#include "shell/notifications.hpp"

#include <libnotify/notify.h>

#include <mutex>

#include "shell/app.hpp"
#include "util/gerror_text.hpp"

namespace orlo::shell {

namespace {
// Sends a desktop notification in one blocking call: under a single process-wide lock it
// initialises libnotify if needed, builds the notification, shows it and turns a failure into a
// Status. The overload taking an App only supplies the product name.
std::mutex& libnotify_mutex() {
  static std::mutex m;
  return m;
}
}  // namespace

Status show_desktop_notification(const std::string& app_name, const std::string& title, const std::string& body) {
  std::lock_guard lock(libnotify_mutex());
  // The name reaches libnotify only from the call that initialises it; later calls with another
  // app_name keep the first one.
  if (!notify_is_initted() && !notify_init(app_name.c_str())) return fail("notifications are not available");
  NotifyNotification* n = notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
  GError* err = nullptr;
  const gboolean shown = notify_notification_show(n, &err);
  g_object_unref(n);
  if (shown) return {};
  std::string text = util::gerror_text(err);
  g_clear_error(&err);
  return fail("the notification could not be shown: " + text);
}

Status show_desktop_notification(App& app, const std::string& title, const std::string& body) {
  return show_desktop_notification(app.context().product_name, title, body);
}

}  // namespace orlo::shell

#pragma once
// Desktop notifications for the back end (background tasks, automations), through libnotify.
#include <string>

#include "util/result.hpp"

namespace orlo::shell {

class App;

// Shows one notification through the session's notification daemon and reports whether the
// daemon took it. libnotify blocks until the daemon answers (up to its 25 s time-out when the
// daemon is stalled), so this must never run on the main thread. Calls from any thread are
// serialised: libnotify's state is global to the process.
Status show_desktop_notification(const std::string& app_name, const std::string& title, const std::string& body);
// The same, named after the application's product name.
Status show_desktop_notification(App& app, const std::string& title, const std::string& body);

}  // namespace orlo::shell

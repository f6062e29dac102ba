// Desktop notifications from the back end reach the session's notification daemon (a recording
// daemon on a private bus), and a refusal comes back as an error instead of being lost.
#include "shell/notifications.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/notification_daemon.hpp"

namespace {

TEST(DesktopNotifications, ShownByTheDaemonOrReportedAsRefused) {
  orlo::testing::NotificationDaemon daemon;
  // libnotify connects to the session bus on first use, so this comes before any notification.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", daemon.address().c_str(), 1);

  ASSERT_TRUE(orlo::shell::show_desktop_notification("ORLO Desktop", "ORLO Background Task", "Done: é ✓"));
  // A notification may have no body.
  ASSERT_TRUE(orlo::shell::show_desktop_notification("ORLO Desktop", "Report Ready", ""));
  auto shown = daemon.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].app_name, "ORLO Desktop");
  EXPECT_EQ(shown[0].title, "ORLO Background Task");
  EXPECT_EQ(shown[0].body, "Done: é ✓");
  EXPECT_EQ(shown[1].title, "Report Ready");
  EXPECT_EQ(shown[1].body, "");

  daemon.set_failing(true);
  orlo::Status refused = orlo::shell::show_desktop_notification("ORLO Desktop", "ORLO Automation", "x");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("the notification could not be shown: "), std::string::npos) << refused.error();
  EXPECT_EQ(daemon.shown().size(), 3u);
}

}  // namespace

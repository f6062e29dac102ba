#pragma once
// A desktop notification daemon on a private D-Bus session: it owns
// org.freedesktop.Notifications, records every notification it is asked to show and answers
// as a real daemon does, or refuses every one with a D-Bus error when told to fail. Point
// DBUS_SESSION_BUS_ADDRESS at `address()` (for a child process, or for this process before its
// first notification: libnotify keeps its first bus connection).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/private_bus.hpp"

namespace orlo::testing {

struct ShownNotification {
  std::string app_name;
  std::string title;
  std::string body;
};

class NotificationDaemon {
 public:
  explicit NotificationDaemon(bool fail = false)
      : fail_(fail), bus_(std::make_unique<PrivateBus>(std::vector<std::string>{"org.freedesktop.Notifications"},
                                                       &NotificationDaemon::answer, this)) {}

  const std::string& address() const { return bus_->address(); }
  // From now on refuse (or show again) every notification.
  void set_failing(bool fail) { fail_ = fail; }

  std::vector<ShownNotification> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

  // Waits until `count` notifications have been asked for (shown, or refused when failing).
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return shown_.size() >= count; });
  }

 private:
  static GDBusMessage* answer(GDBusConnection* conn, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    auto* self = static_cast<NotificationDaemon*>(data);
    const std::string member = g_dbus_message_get_member(message) ? g_dbus_message_get_member(message) : "";
    GDBusMessage* reply = nullptr;
    if (member == "Notify") {
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      GVariant* params = g_dbus_message_get_body(message);
      if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(susssasa{sv}i)"))) {
        g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr,
                      nullptr);
      }
      guint32 id = 0;
      {
        std::lock_guard lock(self->mutex_);
        self->shown_.push_back({app ? app : "", summary ? summary : "", body ? body : ""});
        id = static_cast<guint32>(self->shown_.size());
      }
      self->changed_.notify_all();
      reply = self->fail_ ? g_dbus_message_new_method_error_literal(message, "org.freedesktop.DBus.Error.Failed",
                                                                    "the notification daemon refused it")
                          : g_dbus_message_new_method_reply(message);
      if (!self->fail_) g_dbus_message_set_body(reply, g_variant_new("(u)", id));
    } else if (member == "GetCapabilities") {
      reply = g_dbus_message_new_method_reply(message);
      const gchar* caps[] = {"body", nullptr};
      g_dbus_message_set_body(reply, g_variant_new("(^as)", caps));
    } else if (member == "GetServerInformation") {
      reply = g_dbus_message_new_method_reply(message);
      g_dbus_message_set_body(reply, g_variant_new("(ssss)", "recording-daemon", "tests", "1.0", "1.2"));
    } else if (member == "CloseNotification") {
      reply = g_dbus_message_new_method_reply(message);
    } else {
      reply = g_dbus_message_new_method_error_literal(message, "org.freedesktop.DBus.Error.UnknownMethod",
                                                      "unknown method");
    }
    g_dbus_connection_send_message(conn, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(reply);
    g_object_unref(message);
    return nullptr;
  }

  std::atomic<bool> fail_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ShownNotification> shown_;
  std::unique_ptr<PrivateBus> bus_;  // last: its filter may run until it is gone
};

}  // namespace orlo::testing

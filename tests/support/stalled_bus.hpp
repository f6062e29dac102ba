#pragma once
// A private D-Bus session where the given well-known names are owned by a peer that never
// answers a call: what a stalled notification daemon or Secret Service looks like to a
// client, which then waits until its D-Bus time-out.
#include <atomic>
#include <memory>

#include "support/private_bus.hpp"

namespace orlo::testing {

class StalledBus {
 public:
  explicit StalledBus(const std::vector<std::string>& names)
      : bus_(std::make_unique<PrivateBus>(names, &StalledBus::drop_calls, this)) {}

  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return bus_->address(); }
  // Calls received (and left unanswered) so far.
  int calls() const { return calls_.load(); }

 private:
  static GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    ++static_cast<StalledBus*>(self)->calls_;
    g_object_unref(message);
    return nullptr;
  }

  std::atomic<int> calls_{0};
  std::unique_ptr<PrivateBus> bus_;  // last: its filter may run until it is gone
};

}  // namespace orlo::testing

#pragma once
// Points libsecret at a test's own session bus (a PrivateBus, a StalledBus) for a while.
#include <libsecret/secret.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "db/keystore.hpp"

namespace orlo::testing {

// libsecret talks to the given session bus while this lives, then to the one before.
class SessionBusSwitch {
 public:
  explicit SessionBusSwitch(const std::string& address) {
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = old;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    db::keystore_force_backend(std::nullopt);
    secret_service_disconnect();  // a proxy an earlier test made is on another bus
  }
  ~SessionBusSwitch() {
    // The store keeps its proxy: let go of it (and of its connection) before the test's bus goes,
    // since a session bus connection that sees its bus close ends the process.
    db::keystore_force_backend(std::nullopt);
    secret_service_disconnect();
    if (saved_)
      ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
    else
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }

 private:
  std::optional<std::string> saved_;
};

}  // namespace orlo::testing

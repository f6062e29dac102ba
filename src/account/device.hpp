#pragma once
// This installation as the account's device: its registration at sign-in (the service lets
// an account be active on one device at a time) and its deactivation at sign-out.
#include <string>

#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::account {

inline constexpr const char* kDeviceConflictText =
    "This account is already active on another device. Log out from that device first.";

// The machine's host name, trimmed; "ORLO Desktop" when it is empty or not UTF-8.
std::string device_name();

// Registers the device with the stored access token. Fails only when no token is stored
// ("Not authenticated") or the service answers 409 (its message; `device-conflict` is
// emitted); every other failure is logged and the sign-in goes on.
Status register_device(shell::App& app);

// Tells the service at `base` that the device leaves. The outcome is only logged.
void deactivate_device(const std::string& base, const std::string& device_id, const std::string& access_token);

}  // namespace orlo::account

#pragma once
// User feedback sent to the service's feedback endpoint, with the signed-in user's e-mail
// (empty when signed out) and this installation's telemetry identity.
#include <string>

#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::account {

// Any HTTP answer counts as delivered (and leaves a telemetry entry); no answer at all gives
// "Failed to send feedback: {}".
Status send_feedback(shell::App& app, const std::string& category, const std::string& message);

}  // namespace orlo::account

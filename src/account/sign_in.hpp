#pragma once
// Sign-in with e-mail and password, the one-time code that some accounts must confirm it
// with, and the completion both share once the service has handed out tokens.
#include <nlohmann/json.hpp>
#include <string>

#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::account {

inline constexpr const char* kPendingEmailKey = "auth_pending_email";

struct LoginTokens {
  std::string access_token;
  std::string refresh_token;
  nlohmann::json user;  // the answer's `user`, null when absent
};

// The `AuthState`, or {otp_required, authenticated, user, base_url} when a code is needed.
Result<nlohmann::ordered_json> auth_login(shell::App& app, const std::string& email, const std::string& password);

// Stores the session, registers the device (a 409 undoes the session), starts one full sync
// in the background and answers the `AuthState`.
Result<nlohmann::ordered_json> complete_login(shell::App& app, const LoginTokens& tokens);

Result<nlohmann::ordered_json> auth_verify_otp(shell::App& app, const std::string& otp);
Status auth_resend_otp(shell::App& app);

}  // namespace orlo::account

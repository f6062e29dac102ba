#pragma once
// The sign-in session: two credential-store entries (the access and refresh tokens) and the
// settings key `auth_user`. Nothing of it is kept in memory between calls; every operation
// reads the stores afresh. Tokens are never logged or shown.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "records/business.hpp"
#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::account {

inline constexpr const char* kAccessTokenEntry = "auth.access_token";
inline constexpr const char* kRefreshTokenEntry = "auth.refresh_token";
inline constexpr const char* kAuthUserKey = "auth_user";
inline constexpr const char* kSessionExpiredText = "Session expired. Please log in again.";
inline constexpr const char* kNotAuthenticatedText = "Not authenticated. Please log in.";

struct AuthState {
  bool authenticated = false;
  std::optional<records::AuthUser> user;
  std::string base_url;
};

// {authenticated, user, base_url}, the user's members in their declared order.
nlohmann::ordered_json auth_state_to_json(const AuthState& state);

// The stored user (a readable `auth_user`), the token's presence and the base URL in force.
// Never fails; unreadable data counts as absent.
AuthState load_auth_state(shell::App& app);

// The stored user, or none when `auth_user` is missing or unreadable.
std::optional<records::AuthUser> stored_user(shell::App& app);

// Starts a new session: stores both tokens (a failure gives the credential store's text).
Status begin_session(shell::App& app, const std::string& access_token, const std::string& refresh_token);

// Ends the session on this machine as a sign-out does, without telling the service: the
// tokens, `auth_user` and the business cache go (failures are logged). A sync that is running
// stops before its next cache write.
void end_session_locally(shell::App& app);

// Stores the tokens of a refresh unless the session ended since `generation`.
// Errors: the credential store's text; false when the session ended meanwhile.
Result<bool> store_refreshed_tokens(shell::App& app, std::uint64_t generation, const std::string& access_token,
                                    const std::optional<std::string>& refresh_token);

// Tells the interface to sign the user out, once per session.
void emit_session_expired(shell::App& app);

// The service refused the refresh of the session of `generation`: the page hears that it
// expired, and the session ends here whether a page is open or not, as end_session_locally
// ends it (the relay and the webhook deliveries, which follow the session, stop). A session
// begun since is left alone.
void expire_session(shell::App& app, std::uint64_t generation);

// Empties the thirteen business and history tables in one transaction; `automations` keeps
// its rows. Errors: the lock's or the database's text (nothing is deleted then).
Status clear_business_cache(shell::App& app);

// The whole sign-out: device deactivation (only logged), then the session's end as
// end_session_locally does it. Errors: the store's or the cache's text.
Status sign_out(shell::App& app);

}  // namespace orlo::account

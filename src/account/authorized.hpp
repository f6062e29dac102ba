#pragma once
// Requests on behalf of the signed-in user: the bearer access token, one token refresh and
// one retry when the service answers 401. Refreshes are shared: while one runs, every other
// caller waits for it and takes its outcome, and a caller whose rejected token was already
// replaced uses the new one without another refresh.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "account/state.hpp"
#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::account {

// Exchanges the stored refresh token for a new access token at `base`, or joins the refresh
// that is already running. `rejected`: the access token the service just refused; when the
// stored one differs, it is taken as it is. `generation`: the session the caller worked for;
// when it has ended meanwhile, nothing is refreshed (Ended).
RefreshOutcome refresh_session(shell::App& app, const std::string& base,
                               const std::optional<std::string>& rejected = std::nullopt,
                               std::optional<std::uint64_t> generation = std::nullopt);

// How long to wait before trying again a refresh that ended Unavailable, when `repeats`
// refreshes before it ended so too: its Retry-After, or the retry wait when the service gave
// none or did not answer; at least the floor, doubled per repeat, at most the bound.
std::chrono::milliseconds refresh_retry_delay(const RefreshOutcome& outcome, unsigned repeats);

// The new access token, or an error text: "Session expired. Please log in again." when the
// service refused, else the cause (no answer, a server error, the credential store).
Result<std::string> refresh_access_token(shell::App& app, const std::string& base);

// GET or POST `path` under the base URL in force with the stored access token; the answer's
// JSON value. A refused refresh, or a retry with the new token refused again (401), ends the
// session (`expire_session`: `session-expired` once per session); a service that cannot be
// reached leaves the session as it is.
Result<nlohmann::json> authorized_get(shell::App& app, std::string_view path);
Result<nlohmann::json> authorized_post_json(shell::App& app, std::string_view path, const nlohmann::json& body);

}  // namespace orlo::account

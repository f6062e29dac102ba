/*
 * Stores, refreshes and deletes a session's tokens, and wipes the stored user and cached business
 * data once it ends. The shared generation number tells sessions apart: beginning or ending one
 * raises it, while a refresh must still match it. Tokens and generation change together under
 * `session_mu`. Each way of ending a session drops the tokens first and the data second.
 */
#include "account/session.hpp"

#include "account/device.hpp"
#include "account/state.hpp"
#include "db/db_state.hpp"
#include "db/keystore.hpp"
#include "db/settings.hpp"
#include "events/hub.hpp"
#include "records/record_io.hpp"
#include "shell/app.hpp"
#include "shell/store.hpp"
#include "util/log.hpp"

namespace orlo::account {

namespace {

// Deliveries before the webhooks they belong to; metrics and alerts go with their clients
// through the cascading foreign keys but are named all the same.
constexpr const char* kWipeTables[] = {
    "clients",       "metrics",         "alerts",
    "activity_feed", "insights",        "product_reports",
    "leads",         "automation_runs", "webhook_deliveries",
    "webhooks",      "admin_cache",     "background_tasks",
    "sync_meta",
};

}  // namespace

AccountState& account_state(shell::App& app) {
  auto state = app.try_state<AccountState>();
  if (!state) {
    app.manage(std::make_shared<AccountState>());  // a concurrent first registration wins
    // Looked up again instead of keeping the object just made: if another thread registered first,
    // callers must share its mutex and counters.
    state = app.try_state<AccountState>();
  }
  return *state;
}

nlohmann::ordered_json auth_state_to_json(const AuthState& state) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["authenticated"] = state.authenticated;
  out["user"] = state.user ? records::to_ordered_value(*state.user) : nlohmann::ordered_json(nullptr);
  out["base_url"] = state.base_url;
  return out;
}

std::optional<records::AuthUser> stored_user(shell::App& app) {
  auto store = shell::open_store(app, db::kSettingsFile);
  if (!store) return std::nullopt;
  auto value = (*store)->get(kAuthUserKey);
  if (!value) return std::nullopt;
  auto user = records::auth_user_from_json(*value);
  if (!user) return std::nullopt;
  return std::move(user).value();
}

AuthState load_auth_state(shell::App& app) {
  AuthState state;
  state.base_url = db::get_api_base_url(app);
  const bool has_token = db::keystore_has(kAccessTokenEntry);
  state.user = stored_user(app);
  // A token beside a missing or unreadable user counts as signed out. The token itself is only
  // looked up here, not tried against the service.
  state.authenticated = has_token && state.user.has_value();
  return state;
}

Status begin_session(shell::App& app, const std::string& access_token, const std::string& refresh_token) {
  auto& st = account_state(app);
  std::lock_guard lk(st.session_mu);
  // Raised before the new tokens are written, so a refresh started under generation 4 finds 5 and
  // cannot overwrite them.
  st.generation.fetch_add(1);
  if (auto s = db::keystore_set(kAccessTokenEntry, access_token); !s) return s;
  return db::keystore_set(kRefreshTokenEntry, refresh_token);
}

namespace {

// Ends the session's generation and deletes both tokens (errors ignored); with `only`, only
// while that generation holds. False when another session held.
bool forget_tokens(shell::App& app, std::optional<std::uint64_t> only = std::nullopt) {
  auto& st = account_state(app);
  std::lock_guard lk(st.session_mu);
  // Compared under the lock that also covers the deletes, so no session can begin in between. With
  // `only` 5 and a current generation of 6, the newer session's tokens stay.
  if (only && st.generation.load() != *only) return false;
  st.generation.fetch_add(1);
  db::keystore_delete(kAccessTokenEntry);
  db::keystore_delete(kRefreshTokenEntry);
  // Events observed for this session are not the next user's.
  events::publish_session_ended(app);
  return true;
}

// What the ended session leaves besides its tokens: the stored user and the business cache
// (the background tasks' list with their prompts among it).
Status forget_session_data(shell::App& app) {
  auto store = shell::open_store(app, db::kSettingsFile);
  if (!store) return fail("Store error: " + store.error());
  (*store)->remove(kAuthUserKey);
  return clear_business_cache(app);
}

void forget_session_data_logged(shell::App& app) {
  if (Status s = forget_session_data(app); !s)
    logger("auth")->warn("The ended session's data could not all be removed: {}", s.error());
}

}  // namespace

void end_session_locally(shell::App& app) {
  // Must precede the wipe: the raised generation is what tells running work that its session is
  // over before the cache is emptied.
  forget_tokens(app);
  forget_session_data_logged(app);
}

Result<bool> store_refreshed_tokens(shell::App& app, std::uint64_t generation, const std::string& access_token,
                                    const std::optional<std::string>& refresh_token) {
  auto& st = account_state(app);
  std::lock_guard lk(st.session_mu);
  if (st.generation.load() != generation) return false;
  if (auto s = db::keystore_set(kAccessTokenEntry, access_token); !s) return std::move(s).take_error();
  // Without a new refresh token the stored one stays in use. The generation is not raised, since a
  // refresh continues the same session.
  if (refresh_token) {
    if (auto s = db::keystore_set(kRefreshTokenEntry, *refresh_token); !s) return std::move(s).take_error();
  }
  return true;
}

void emit_session_expired(shell::App& app) {
  auto& st = account_state(app);
  const std::uint64_t current = st.generation.load();
  // The exchange compares and marks in one step, so concurrent callers announce once: at
  // generation 3 with 2 marked, the first gets 2 and emits, the next gets 3 and returns.
  if (st.expired_announced.exchange(current) == current) return;
  app.emit("session-expired", nullptr);
}

void expire_session(shell::App& app, std::uint64_t generation) {
  if (account_state(app).generation.load() != generation) return;
  // Comes before `forget_tokens`, which raises the generation; afterwards, a session already
  // announced as 3 would be announced again as 4.
  emit_session_expired(app);
  if (forget_tokens(app, generation)) forget_session_data_logged(app);
}

Status clear_business_cache(shell::App& app) {
  auto db = app.try_state<DbState>();
  if (!db) return fail("the cache database is not open");
  // Declared before the transaction and so released after it: a rollback on an early return still
  // runs under the connection's lock.
  auto guard = db->conn.lock();
  if (!guard) return std::move(guard).take_error();
  auto& conn = **guard;
  ORLO_TRY(auto tx, db::Transaction::begin(conn));
  for (const char* table : kWipeTables) {
    if (auto s = conn.exec(std::string("DELETE FROM ") + table + ";"); !s) return s;  // rolled back
  }
  return tx.commit();
}

Status sign_out(shell::App& app) {
  const std::string base = db::get_api_base_url(app);
  const std::string device_id = db::get_or_create_device_id(app);
  // Deactivation needs the access token, so it precedes `forget_tokens`; with no token stored it
  // is skipped, and the local sign-out goes on.
  if (auto token = db::keystore_get(kAccessTokenEntry)) deactivate_device(base, device_id, *token);
  forget_tokens(app);
  return forget_session_data(app);
}

}  // namespace orlo::account

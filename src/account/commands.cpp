/*
 * Handlers that turn a command call into work of the account code. A handler reads its arguments
 * first and returns an error before any effect when one cannot be read; it then calls the session,
 * sync or telemetry functions and answers with JSON, null where there is nothing to report.
 * cmd_sync_now differs in timing: it answers from a callback. The stored base URL and the session
 * belong together, which sets the order of steps in cmd_auth_set_base_url.
 */
#include "account/commands.hpp"

#include "account/authorized.hpp"
#include "account/backend_client.hpp"
#include "account/client_store.hpp"
#include "account/feedback.hpp"
#include "account/full_sync.hpp"
#include "account/session.hpp"
#include "account/sign_in.hpp"
#include "account/sync_state.hpp"
#include "account/telemetry.hpp"
#include "db/db_state.hpp"
#include "db/settings.hpp"
#include "db/writers.hpp"
#include "dispatch/args.hpp"
#include "shell/app.hpp"
#include "util/build_config.hpp"
#include "util/log.hpp"
#include "util/timestamp.hpp"

namespace orlo::account {

using nlohmann::ordered_json;

Result<core::Answer> cmd_auth_login(shell::Invocation& inv) {
  ORLO_TRY(auto email, core::arg<std::string>(inv, "email"));
  ORLO_TRY(auto password, core::arg<std::string>(inv, "password"));
  return auth_login(*inv.app, email, password);
}

Result<core::Answer> cmd_auth_verify_otp(shell::Invocation& inv) {
  ORLO_TRY(auto otp, core::arg<std::string>(inv, "otp"));
  return auth_verify_otp(*inv.app, otp);
}

Result<core::Answer> cmd_auth_resend_otp(shell::Invocation& inv) {
  if (auto s = auth_resend_otp(*inv.app); !s) return std::move(s).take_error();
  return json(nullptr);
}

Result<core::Answer> cmd_auth_get_state(shell::Invocation& inv) {
  return auth_state_to_json(load_auth_state(*inv.app));
}

// Checks the stored session by trying a refresh. Signed out, it answers without a request. A
// refusal ends the session here and answers with a state built on the spot; an unreachable service
// gives back the state read before the attempt.
Result<core::Answer> cmd_validate_auth(shell::Invocation& inv) {
  shell::App& app = *inv.app;
  AuthState state = load_auth_state(app);
  if (!state.authenticated) return auth_state_to_json(state);
  const std::string base = db::get_api_base_url(app);
  RefreshOutcome outcome = refresh_session(app, base);
  switch (outcome.kind) {
    case RefreshKind::Refused:
      end_session_locally(app);
      return auth_state_to_json(AuthState{false, std::nullopt, base});
    case RefreshKind::Unavailable:
      // The service cannot be reached: the session stays until it can say otherwise.
      return auth_state_to_json(state);
    case RefreshKind::Ok:
    case RefreshKind::Ended: break;
  }
  // Read again, because the refresh, or a session that ended meanwhile, may have changed what the
  // first read found.
  return auth_state_to_json(load_auth_state(app));
}

Result<core::Answer> cmd_auth_set_base_url(shell::Invocation& inv) {
  ORLO_TRY(auto base, core::arg<std::string>(inv, "baseUrl"));
  shell::App& app = *inv.app;
  // The check precedes the sign-out, so a refused address costs the user neither session nor
  // cache.
  if (auto s = check_base_url(base); !s) return std::move(s).take_error();
  // Tokens and cached data belong to the service they came from.
  if (base != db::get_api_base_url(app)) {
    // Runs while the old base is still the stored one; if it fails, the setting is left as it was.
    if (auto s = sign_out(app); !s) return std::move(s).take_error();
  }
  if (auto s = db::set_setting(app, "api_base_url", base); !s) return std::move(s).take_error();
  return json(nullptr);
}

Result<core::Answer> cmd_auth_logout(shell::Invocation& inv) {
  if (auto s = sign_out(*inv.app); !s) return std::move(s).take_error();
  return json(nullptr);
}

Result<core::Answer> cmd_sync_now(shell::Invocation& inv) {
  // A sync already running answers this call when it is done; no worker waits for it.
  auto reply = core::answer_later(inv);
  // The callback holds its own copy of reply, which lets it answer after this function has
  // returned.
  request_full_sync(*inv.app, [reply](const Status& s) { reply.finish(s); });
  return core::Answer::later();
}

Result<core::Answer> cmd_sync_product(shell::Invocation& inv) {
  ORLO_TRY(auto client_id, core::arg<std::string>(inv, "clientId"));
  ORLO_TRY(auto product, core::arg<std::string>(inv, "product"));
  shell::App& app = *inv.app;
  auto log = logger("sync");
  log->info("Targeted sync for product '{}' client '{}'", product, client_id);
  // One scope, taken before the first request, covers both steps, so neither writes once that
  // session has ended. A failure in either is logged and the other still runs; the event and the
  // null answer follow in any case.
  const SyncScope scope = current_scope(app);
  if (auto s = sync_product_report(scope, client_id, product); !s)
    log->warn("Targeted product report sync failed: {}", s.error());
  if (auto s = sync_client_summary(scope, client_id); !s) log->warn("Targeted summary sync failed: {}", s.error());
  app.emit("product-updated", json{{"product", product}, {"client_id", client_id}, {"timestamp", utc_now_rfc3339()}});
  return json(nullptr);
}

Result<core::Answer> cmd_get_sync_status(shell::Invocation& inv) {
  auto db = inv.app->try_state<DbState>();
  if (!db) return fail("the cache database is not open");
  std::optional<std::string> last;
  {
    // The block ends the guard before the two calls below, so they run without the cache lock.
    ORLO_TRY(auto guard, db->conn.lock());
    last = db::get_sync_meta(*guard, "full_sync");
  }
  // The last run's failure, so that a page opened after it can say so ("last_error" null: none),
  // and whether one runs, so that a page opened during it shows it.
  const auto failed = last_sync_error(*inv.app);
  return json{{"last_sync", last ? json(*last) : json(nullptr)},
              {"last_error", failed ? json(*failed) : json(nullptr)},
              {"running", full_sync_running(*inv.app)}};
}

Result<core::Answer> cmd_set_sync_mode(shell::Invocation& inv) {
  ORLO_TRY(auto mode, core::arg<std::string>(inv, "mode"));
  shell::App& app = *inv.app;
  const auto& cfg = build_config();
  // Any text other than "active" selects the normal interval; no mode is rejected.
  const bool active = mode == "active";
  const auto secs = static_cast<std::uint64_t>((active ? cfg.sync_active_interval : cfg.sync_normal_interval).count());
  // The sync loop reads this value at the end of a cycle, so a wait that is already running keeps
  // its old length.
  if (auto state = app.try_state<SyncModeState>()) state->interval_secs.exchange(secs);
  if (active)
    logger()->info("Sync mode set to active (2 min interval)");
  else
    logger()->info("Sync mode set to normal (15 min interval)");
  return json(nullptr);
}

Result<core::Answer> cmd_send_frontend_error(shell::Invocation& inv) {
  ORLO_TRY(auto message, core::arg<std::string>(inv, "message"));
  ORLO_TRY(auto stack, core::arg<std::string>(inv, "stack"));
  ORLO_TRY(auto component, core::arg<std::string>(inv, "component"));
  return send_frontend_error(message, stack, component);
}

Result<core::Answer> cmd_send_feedback(shell::Invocation& inv) {
  ORLO_TRY(auto category, core::arg<std::string>(inv, "category"));
  ORLO_TRY(auto message, core::arg<std::string>(inv, "message"));
  if (auto s = send_feedback(*inv.app, category, message); !s) return std::move(s).take_error();
  return json(nullptr);
}

}  // namespace orlo::account

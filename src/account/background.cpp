#include "account/background.hpp"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>

#include "account/authorized.hpp"
#include "account/full_sync.hpp"
#include "account/session.hpp"
#include "account/state.hpp"
#include "account/sync_state.hpp"
#include "util/log.hpp"
#include "db/keystore.hpp"
#include "db/settings.hpp"
#include "shell/app.hpp"
#include "util/build_config.hpp"

namespace orlo::account {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One cycle of an activity; returns how long to wait before the next one.
using Tick = std::function<milliseconds(shell::App&)>;

void schedule(std::weak_ptr<shell::App> weak, milliseconds delay, std::shared_ptr<const Tick> tick,
              milliseconds fallback) {
  auto& rt = shell::shared_runtime();
  auto timer = std::make_shared<boost::asio::steady_timer>(rt.io(), delay);
  timer->async_wait([weak, timer, tick, fallback](const boost::system::error_code& ec) {
    if (ec) return;
    milliseconds next = fallback;
    {
      auto app = weak.lock();
      if (!app) return;  // the application is gone: the activity ends with it
      try {
        next = (*tick)(*app);
      } catch (const std::exception& e) {
        logger()->error("a background activity failed: {}", e.what());
      }
    }
    schedule(weak, next, tick, fallback);
  });
}

milliseconds sync_cycle(shell::App& app) {
  auto log = logger("sync");
  if (db::keystore_has(kAccessTokenEntry)) {
    request_full_sync(app, [](const Status& s) {
      if (s)
        logger("sync")->info("Background sync completed");
      else
        logger("sync")->warn("Background sync failed: {}", s.error());
    });
  }
  auto mode = app.try_state<SyncModeState>();
  const std::uint64_t secs =
      mode ? mode->interval_secs.load() : static_cast<std::uint64_t>(build_config().sync_normal_interval.count());
  log->info("Next sync in {} seconds", secs);
  return std::chrono::seconds(secs);
}

// `repeats`: the refreshes in a row before this one that the service could not take.
milliseconds keepalive_cycle(shell::App& app, unsigned& repeats) {
  const milliseconds interval = build_config().keepalive_interval;
  if (!db::keystore_has(kAccessTokenEntry)) {
    repeats = 0;
    return interval;
  }
  auto log = logger("auth");
  const std::uint64_t generation = account_state(app).generation.load();
  RefreshOutcome outcome = refresh_session(app, db::get_api_base_url(app), std::nullopt, generation);
  switch (outcome.kind) {
    case RefreshKind::Ok: log->debug("Token keepalive refresh succeeded"); break;
    case RefreshKind::Refused:
      log->warn("Token keepalive refresh failed: {}", kSessionExpiredText);
      expire_session(app, generation);
      break;
    case RefreshKind::Unavailable:
      // The session stays; the refresh is tried again on the retry schedule (a dropped or
      // silent request too), never sooner than its floor, and later on each repeat.
      log->warn("Token keepalive refresh failed: {}", outcome.detail);
      return std::min(refresh_retry_delay(outcome, repeats++), interval);
    case RefreshKind::Ended: break;
  }
  repeats = 0;
  return interval;
}

}  // namespace

void start_background_sync_loop(shell::App& app) {
  const auto& cfg = build_config();
  schedule(app.handle(), cfg.sync_first_delay, std::make_shared<const Tick>(sync_cycle),
           std::chrono::duration_cast<milliseconds>(cfg.sync_normal_interval));
}

void start_token_keepalive_loop(shell::App& app) {
  const auto& cfg = build_config();
  // One chain of timers runs the cycles, one after the other: the count needs no lock.
  auto repeats = std::make_shared<unsigned>(0);
  schedule(app.handle(), cfg.keepalive_first_delay + cfg.keepalive_interval,
           std::make_shared<const Tick>([repeats](shell::App& a) { return keepalive_cycle(a, *repeats); }),
           cfg.keepalive_interval);
}

}  // namespace orlo::account

#include "admin/sync.hpp"

#include <string>
#include <vector>

#include "admin/cache.hpp"
#include "admin/client.hpp"
#include "admin/state.hpp"
#include "db/db_state.hpp"
#include "db/writers.hpp"
#include "shell/app.hpp"
#include "util/log.hpp"
#include "util/path_segment.hpp"
#include "util/timestamp.hpp"

namespace orlo::admin {

namespace {

// What one run did: requests sent, and the warnings of those that failed.
struct Tally {
  int requests = 0;
  std::vector<std::string> failures;

  // Counts a request; on failure logs the warning and keeps it for the run's report.
  template <class T>
  bool count(const Result<T>& r, const std::string& warning_prefix) {
    ++requests;
    if (r) return true;
    failures.push_back(warning_prefix + r.error());
    logger("admin")->warn("{}", failures.back());
    return false;
  }
};

Status store(shell::App& app, std::string_view key, const json& value) {
  const std::string text = compact(value);  // serialised before the lock is taken
  ORLO_TRY(auto guard, app.state<DbState>().conn.lock());
  return db::put_admin_cache(*guard, key, text);
}

// The three lists the console's pages show, each read and stored on its own: the tool
// registry, the memories, and the conversations with each listed one's messages. Each
// answers whether its list was read; a failed cache write stops the caller's run (Err).
// The answer of `path` kept whole under `key`.
Result<bool> sync_entry(shell::App& app, Tally& tally, const char* path, std::string_view key, const char* warning,
                        const char* done) {
  auto answer = admin_get(app, path);
  if (!tally.count(answer, warning)) return false;
  if (auto s = store(app, key, *answer); !s) return std::move(s).take_error();
  logger("admin")->info("{}", done);
  return true;
}

Result<bool> sync_tools(shell::App& app, Tally& tally) {
  return sync_entry(app, tally, "/tools/", kToolsKey, "Admin tools sync failed: ", "Admin synced tool registry");
}

Result<bool> sync_memory(shell::App& app, Tally& tally) {
  return sync_entry(app, tally, "/memory/", kMemoryKey, "Admin memory sync failed: ", "Admin synced memories");
}

Result<bool> sync_conversations(shell::App& app, Tally& tally) {
  auto answer = admin_get(app, "/conversations/");
  if (!tally.count(answer, "Admin conversations sync failed: ")) return false;
  const json list = conversation_list(*answer);
  if (auto s = store(app, kConversationsKey, list); !s) return std::move(s).take_error();
  for (const auto& element : list) {
    if (!element.is_object()) continue;
    auto id = element.find("id");
    if (id == element.end() || !id->is_string()) continue;
    const std::string& text = id->get_ref<const std::string&>();
    Result<json> detail = [&]() -> Result<json> {
      ORLO_TRY(auto segment, path_segment("conversation id", text));
      return admin_get(app, "/conversations/" + segment + "/");
    }();
    if (tally.count(detail, "Admin conversation " + text + " sync failed: "))
      if (auto s = store(app, std::string(kConversationDetailPrefix) + text, *detail); !s)
        return std::move(s).take_error();
  }
  logger("admin")->info("Admin synced {} conversations", list.size());
  return true;
}

Status run_once(shell::App& app) {
  auto log = logger("admin");
  log->info("Starting admin sync...");
  Tally tally;

  for (auto part : {sync_tools, sync_memory, sync_conversations})
    if (auto r = part(app, tally); !r) return std::move(r).take_error();
  for (std::string_view key : kIntelligenceReports) {
    auto answer = intelligence_tool_execute(app, key, json::object());
    if (tally.count(answer, "Admin intelligence " + std::string(key) + " sync failed: "))
      if (auto s = store(app, std::string(kIntelPrefix) + std::string(key), report_value(*answer)); !s) return s;
  }
  log->info("Admin synced intelligence reports");
  if (auto health = admin_get(app, "/system/health/"); tally.count(health, "Admin system health sync failed: ")) {
    if (auto s = store(app, kHealthKey, *health); !s) return s;
    log->info("Admin synced system health");
  }

  const int failed = static_cast<int>(tally.failures.size());
  const std::string report = std::to_string(failed) + " of " + std::to_string(tally.requests) +
                             " requests failed (first: " + (failed ? tally.failures.front() : std::string()) + ")";
  // Nothing came back: the cache holds no newer data, so no sync is recorded.
  if (failed == tally.requests) {
    log->warn("Admin sync failed: {}", report);
    return fail("Admin sync failed: " + report);
  }
  {
    ORLO_TRY(auto guard, app.state<DbState>().conn.lock());
    if (auto s = db::touch_sync_meta(*guard, kSyncMetaKey); !s) return s;
  }
  app.emit("admin-sync-complete", json{{"timestamp", utc_now_rfc3339()}});
  if (failed > 0) {
    log->warn("Admin sync incomplete: {}", report);
    return fail("Admin sync incomplete: " + report);
  }
  log->info("Admin sync completed");
  return {};
}

}  // namespace

Status run_admin_list_sync(shell::App& app, std::string_view list) {
  Tally tally;
  Result<bool> (*part)(shell::App&, Tally&) = list == "tools"           ? sync_tools
                                              : list == "memory"        ? sync_memory
                                              : list == "conversations" ? sync_conversations
                                                                        : nullptr;
  if (!part) return fail("unknown list `" + std::string(list) + "`: expected tools, memory or conversations");
  Result<bool> read = part(app, tally);
  if (!read) return std::move(read).take_error();
  // The list itself is what the page shows: a conversation's messages that could not be read
  // keep their earlier entry and have been logged.
  if (!*read) return fail(tally.failures.front());
  return {};
}

AdminState& admin_state(shell::App& app) {
  auto state = app.try_state<AdminState>();
  if (!state) {
    app.manage(std::make_shared<AdminState>());  // a concurrent first registration wins
    state = app.try_state<AdminState>();
  }
  return *state;
}

Status run_admin_sync(shell::App& app) {
  auto& st = admin_state(app);
  std::unique_lock lk(st.sync_mu);
  if (st.sync_running) {
    const std::uint64_t round = st.sync_round;
    st.sync_cv.wait(lk, [&] { return st.sync_round != round; });
    return st.last_sync;
  }
  st.sync_running = true;
  lk.unlock();
  // Hands the gate on however the run ends.
  struct Release {
    AdminState& st;
    Status result = fail("the admin sync ended unexpectedly");
    ~Release() {
      std::lock_guard g(st.sync_mu);
      st.sync_running = false;
      ++st.sync_round;
      st.last_sync = result;
      st.sync_cv.notify_all();
    }
  } release{st};
  release.result = run_once(app);
  return release.result;
}

}  // namespace orlo::admin

#include "account/full_sync.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>

#include "account/authorized.hpp"
#include "account/backend_client.hpp"
#include "account/client_store.hpp"
#include "account/state.hpp"
#include "db/row_mapping.hpp"
#include "db/writers.hpp"
#include "events/hub.hpp"
#include "records/business.hpp"
#include "records/clients.hpp"
#include "shell/app.hpp"
#include "util/log.hpp"
#include "util/timestamp.hpp"
#include "util/url.hpp"

namespace orlo::account {

namespace {

// The lead-capture product, whose clients have leads, and the uptime product, whose critical
// alerts mean a site is down.
constexpr const char* kLeadProduct = "pipewise";
constexpr const char* kUptimeProduct = "uptime-sentinel";
constexpr std::size_t kNewLeadEventsPerClient = 5;

constexpr std::string_view kReplaceActivity =
    "INSERT OR REPLACE INTO activity_feed (id, product, event_type, summary, occurred_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, datetime('now'))";
// A lead that is already cached (under this client or another) is updated in place, and a
// lead that only the cache knows (made on this machine) stays.
constexpr std::string_view kUpsertLead =
    "INSERT INTO leads (id, client_id, name, email, phone, company, source, status, score, value, notes, "
    "product, site, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
    "?14, datetime('now')) ON CONFLICT(id) DO UPDATE SET client_id = excluded.client_id, name = excluded.name, "
    "email = excluded.email, phone = excluded.phone, company = excluded.company, source = excluded.source, "
    "status = excluded.status, score = excluded.score, value = excluded.value, notes = excluded.notes, "
    "product = excluded.product, site = excluded.site, created_at = excluded.created_at, "
    "updated_at = excluded.updated_at";

using records::Client;

bool has_product(const Client& c, std::string_view product) {
  return std::find(c.products.begin(), c.products.end(), product) != c.products.end();
}

bool ended(const SyncScope& scope) { return account_state(scope.app).generation.load() != scope.generation; }

Status run_and_reset(db::Statement& st) {
  if (auto s = st.run(); !s) return s;
  return st.reset();
}

Result<std::vector<Client>> sync_clients(const SyncScope& scope) {
  auto log = logger("sync");
  log->info("Fetching clients from API...");
  auto answer = authorized_get(scope.app, "/api/orlo/clients/?scope=personal");
  if (!answer) {
    log->error("API call /api/orlo/clients/ failed: {}", answer.error());
    return std::move(answer).take_error();
  }
  // The answer is the user's business data: never written at information level.
  if (log->should_log(spdlog::level::debug))
    log->debug("Raw clients response: {}", answer->dump(2, ' ', false, json::error_handler_t::replace));
  if (!answer->is_array()) {
    std::string message =
        "invalid type: " + records::describe(records::node_from_value(*answer)) + ", expected a sequence";
    log->error("parse_clients_response failed: {}", message);
    return fail(message);
  }
  std::vector<Client> clients;
  clients.reserve(answer->size());
  for (const json& element : *answer)
    if (auto c = records::client_from_json(element)) clients.push_back(std::move(*c));
  {
    ORLO_TRY(auto guard, lock_cache_for(scope));
    if (auto s = db::upsert_clients(*guard, clients); !s) return std::move(s).take_error();
  }
  log->info("Synced {} clients", clients.size());
  return clients;
}

Status sync_activity(const SyncScope& scope) {
  ORLO_TRY(json answer, authorized_get(scope.app, "/api/orlo/sync/"));
  const auto items = records::activity_from_json(answer, "activity");
  ORLO_TRY(auto guard, lock_cache_for(scope));
  db::Connection& conn = *guard;
  ORLO_TRY(auto tx, db::Transaction::begin(conn));
  ORLO_TRY(db::Statement st, conn.prepare(kReplaceActivity));
  for (const auto& item : items) {
    for (auto [i, text] : {std::pair<int, std::string_view>{1, item.id},
                           {2, item.product},
                           {3, item.event_type},
                           {4, item.summary},
                           {5, item.occurred_at}})
      if (auto s = st.bind_text(i, text); !s) return s;
    if (auto s = run_and_reset(st); !s) return s;
  }
  return tx.commit();
}

// The client's leads from the service. An answer without a `leads` list is an error: it
// must not look like a client without leads.
Result<std::vector<records::Lead>> fetch_leads(shell::App& app, const Client& client) {
  ORLO_TRY(json answer, authorized_get(app, "/api/orlo/leads/?client_id=" + escape_component(client.id)));
  if (!answer.is_object() || !answer.contains("leads") || !answer["leads"].is_array())
    return fail("the leads answer holds no leads list");
  std::vector<records::Lead> leads;
  leads.reserve(answer["leads"].size());
  for (const json& element : answer["leads"]) leads.push_back(records::lead_from_json(element));
  return leads;
}

// Upserts the leads under the synced client's id.
Status write_leads(db::Connection& conn, const std::string& client_id, const std::vector<records::Lead>& leads) {
  ORLO_TRY(db::Statement st, conn.prepare(kUpsertLead));
  for (const auto& l : leads) {
    for (auto [i, text] : {std::pair<int, std::string_view>{1, l.id},
                           {2, client_id},
                           {3, l.name},
                           {4, l.email},
                           {5, l.phone},
                           {6, l.company},
                           {7, l.source},
                           {8, l.status},
                           {11, l.notes},
                           {12, l.product},
                           {13, l.site},
                           {14, l.created_at}})
      if (auto s = st.bind_text(i, text); !s) return s;
    if (auto s = st.bind_int(9, l.score); !s) return s;
    if (auto s = st.bind_double(10, l.value); !s) return s;
    if (auto s = run_and_reset(st); !s) return s;
  }
  return {};
}

// The writes of one phase, committed a batch of clients at a time: every commit waits for
// the disk, and one per client made the sync several times slower than its requests. Each
// write runs inside a savepoint, so a failing one is undone alone and the others stay; its
// outcome is reported once the batch has been committed (or has failed as a whole).
class WriteBatch {
 public:
  using Write = std::function<Status(db::Connection&)>;
  using Done = std::function<void(const Status&)>;

  explicit WriteBatch(const SyncScope& scope) : scope_(scope) {}
  ~WriteBatch() { flush(); }

  void add(Write write, Done done) {
    pending_.push_back({std::move(write), std::move(done)});
    if (pending_.size() >= kClientsPerCommit) flush();
  }

  void flush() {
    if (pending_.empty()) return;
    std::vector<Item> items;
    items.swap(pending_);
    std::vector<Status> outcomes(items.size());
    if (auto s = write_all(items, outcomes); !s) std::fill(outcomes.begin(), outcomes.end(), s);
    for (std::size_t i = 0; i < items.size(); ++i) items[i].done(outcomes[i]);  // outside the lock
  }

 private:
  static constexpr std::size_t kClientsPerCommit = 50;
  struct Item {
    Write write;
    Done done;
  };

  Status write_all(const std::vector<Item>& items, std::vector<Status>& outcomes) {
    ORLO_TRY(auto guard, lock_cache_for(scope_));
    db::Connection& conn = *guard;
    ORLO_TRY(auto tx, db::Transaction::begin(conn));
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (auto s = conn.exec("SAVEPOINT one_client"); !s) return s;
      outcomes[i] = items[i].write(conn);
      if (auto s = conn.exec(outcomes[i] ? "RELEASE one_client" : "ROLLBACK TO one_client; RELEASE one_client"); !s)
        return s;
    }
    return tx.commit();
  }

  const SyncScope& scope_;
  std::vector<Item> pending_;
};

// The events a sync raises, read from the cache under one lock with two statements reused for
// every client: for each client with the lead product, up to five of its newest leads whose
// status is "new"; then for each client, one event per critical or warning alert. Rows that
// cannot be read are left out, as the cache's lists do.
constexpr std::string_view kNewLeadsOfClient =
    "SELECT name, email FROM leads WHERE client_id = ?1 AND status = 'new' ORDER BY created_at DESC LIMIT ?2";
constexpr std::string_view kAlertsOfClient =
    "SELECT severity, message, product FROM alerts WHERE client_id = ?1 AND severity IN ('critical', 'warning')";

std::vector<events::AutomationEvent> sync_events(const SyncScope& scope, const std::vector<Client>& clients) {
  using Event = events::AutomationEvent;
  std::vector<Event> out;
  auto take = [&out](db::Statement& st, Result<std::vector<Event>> rows) {
    if (rows) std::move(rows->begin(), rows->end(), std::back_inserter(out));
    (void)st.reset();
  };
  auto guard = lock_cache_for(scope);
  if (!guard) return out;
  db::Connection& conn = **guard;
  if (auto leads = conn.prepare(kNewLeadsOfClient)) {
    for (const auto& c : clients) {
      if (!has_product(c, kLeadProduct)) continue;
      if (!leads->bind_text(1, c.id) || !leads->bind_int(2, static_cast<std::int64_t>(kNewLeadEventsPerClient)))
        continue;
      take(*leads, db::collect_mappable<Event>(*leads, [&c](const db::Statement& r) -> Result<Event> {
             ORLO_TRY(std::string name, r.required_text(0));
             ORLO_TRY(std::string email, r.required_text(1));
             return Event{"new_lead", kLeadProduct, json{{"lead_name", name}, {"lead_email", email}, {"client_id", c.id}}};
           }));
    }
  }
  if (auto alerts = conn.prepare(kAlertsOfClient)) {
    for (const auto& c : clients) {
      if (!alerts->bind_text(1, c.id)) continue;
      take(*alerts, db::collect_mappable<Event>(*alerts, [&c](const db::Statement& r) -> Result<Event> {
             ORLO_TRY(std::string severity, r.required_text(0));
             ORLO_TRY(std::string message, r.required_text(1));
             ORLO_TRY(std::string product, r.required_text(2));
             if (severity == "critical" && product == kUptimeProduct)
               return Event{"site_down", product, json{{"message", message}, {"client_id", c.id}}};
             return Event{"metric_alert", product,
                          json{{"message", message}, {"severity", severity}, {"client_id", c.id}}};
           }));
    }
  }
  return out;
}

Status run_once(shell::App& app) {
  auto log = logger("sync");
  const SyncScope scope = current_scope(app);
  log->info("Starting full sync...");

  auto listed = sync_clients(scope);
  if (!listed) {
    log->error("sync_clients FAILED: {}", listed.error());
    return fail("Client sync failed: " + listed.error());
  }
  const std::vector<Client>& clients = *listed;

  // Every later step goes on after a failure of its own, but not once the session has ended.
  {
    WriteBatch batch(scope);
    for (const auto& c : clients) {
      if (ended(scope)) return fail(kSessionEndedText);
      auto failed = [log, name = c.name](const Status& s) {
        if (!s) log->warn("Failed to sync summary for {}: {}", name, s.error());
      };
      auto summary = fetch_client_summary(app, c.id);
      if (!summary) {
        failed(std::move(summary).take_error());
        continue;
      }
      batch.add([summary = std::move(*summary)](db::Connection& conn) { return write_client_summary(conn, summary); },
                failed);
    }
  }
  if (auto s = sync_activity(scope); !s) log->warn("Failed to sync activity feed: {}", s.error());
  if (auto s = sync_insights(scope, ""); !s) log->warn("Failed to sync global insights: {}", s.error());
  {
    WriteBatch batch(scope);
    for (const auto& c : clients) {
      if (ended(scope)) return fail(kSessionEndedText);
      auto failed = [log, name = c.name](const Status& s) {
        if (!s) log->warn("Failed to sync insights for {}: {}", name, s.error());
      };
      auto insights = fetch_insights(app, c.id);
      if (!insights) {
        failed(std::move(insights).take_error());
        continue;
      }
      batch.add([insights = std::move(*insights)](db::Connection& conn) { return write_insights(conn, insights); },
                failed);
    }
  }
  {
    WriteBatch batch(scope);
    for (const auto& c : clients) {
      for (const auto& product : c.products) {
        if (ended(scope)) return fail(kSessionEndedText);
        auto done = [&app, log, name = c.name, id = c.id, product](const Status& s) {
          if (!s) {
            log->warn("Failed to sync report for {} / {}: {}", name, product, s.error());
            return;
          }
          app.emit("product-updated", json{{"product", product}, {"client_id", id}, {"timestamp", utc_now_rfc3339()}});
        };
        auto report = fetch_product_report(app, c.id, product);
        if (!report) {
          done(std::move(report).take_error());
          continue;
        }
        batch.add([report = std::move(*report)](db::Connection& conn) { return write_product_report(conn, report); },
                  done);
      }
    }
  }
  {
    WriteBatch batch(scope);
    for (const auto& c : clients) {
      if (!has_product(c, kLeadProduct)) continue;
      if (ended(scope)) return fail(kSessionEndedText);
      auto leads = fetch_leads(app, c);
      if (!leads) {
        log->warn("Failed to sync leads for {}: {}", c.name, leads.error());
        continue;
      }
      const std::size_t n = leads->size();
      batch.add([id = c.id, leads = std::move(*leads)](db::Connection& conn) { return write_leads(conn, id, leads); },
                [log, name = c.name, id = c.id, n](const Status& s) {
                  if (!s)
                    log->warn("Failed to sync leads for {}: {}", name, s.error());
                  else
                    log->info("Synced {} leads for client {}", n, id);
                });
    }
  }
  if (ended(scope)) return fail(kSessionEndedText);

  std::vector<events::AutomationEvent> events = sync_events(scope, clients);
  // The outgoing webhooks receive the same events: "lead.created" for new leads,
  // "alert.created" for alerts and sites down.
  for (const auto& e : events)
    events::publish_outgoing_event(app, e.kind == "new_lead" ? "lead.created" : "alert.created", e.details);
  events::publish_automation_events(app, std::move(events));

  {
    ORLO_TRY(auto guard, lock_cache_for(scope));
    if (auto s = db::touch_sync_meta(*guard, "full_sync"); !s) return s;
  }
  app.emit("sync-complete", json{{"timestamp", utc_now_rfc3339()}, {"status", "ok"}, {"clients", clients.size()}});
  events::publish_outgoing_event(app, "sync.completed",
                                 json{{"timestamp", utc_now_rfc3339()}, {"clients", clients.size()}});
  log->info("Full sync completed");
  return {};
}

}  // namespace

void request_full_sync(shell::App& app, std::function<void(const Status&)> done) {
  auto& st = account_state(app);
  std::unique_lock lk(st.sync_mu);
  const std::uint64_t ticket = ++st.sync_requested;
  if (st.sync_finished >= ticket) {
    Status last = st.last_sync;
    lk.unlock();
    done(last);
    return;
  }
  st.sync_waiters.emplace_back(ticket, std::move(done));
  if (st.sync_running) return;  // the running sync answers it
  st.sync_running = true;
  for (;;) {
    const std::uint64_t covers = st.sync_requested;
    lk.unlock();
    Status result = fail("the sync ended unexpectedly");
    try {
      result = run_once(app);
    } catch (const std::exception& e) {
      result = fail(std::string("the sync failed: ") + e.what());
    }
    lk.lock();
    st.sync_finished = covers;
    st.last_sync = result;
    std::vector<std::function<void(const Status&)>> answered;
    std::erase_if(st.sync_waiters, [&](auto& w) {
      if (w.first > covers) return false;
      answered.push_back(std::move(w.second));
      return true;
    });
    const bool more = !st.sync_waiters.empty();
    if (!more) st.sync_running = false;
    st.sync_cv.notify_all();
    lk.unlock();
    if (!result) app.emit("sync-failed", json{{"timestamp", utc_now_rfc3339()}, {"error", result.error()}});
    for (auto& fn : answered) fn(result);
    if (!more) return;
    lk.lock();
  }
}

Status run_full_sync(shell::App& app) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Status> out;
  request_full_sync(app, [&](const Status& s) {
    std::lock_guard g(mu);
    out = s;
    cv.notify_all();
  });
  std::unique_lock lk(mu);
  cv.wait(lk, [&] { return out.has_value(); });
  return *out;
}

std::optional<std::string> last_sync_error(shell::App& app) {
  auto& st = account_state(app);
  std::lock_guard lk(st.sync_mu);
  if (st.sync_finished == 0 || st.last_sync) return std::nullopt;
  return st.last_sync.error();
}

}  // namespace orlo::account

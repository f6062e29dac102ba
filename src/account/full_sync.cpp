#include "account/full_sync.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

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
#include "util/build_config.hpp"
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

Result<std::vector<records::ActivityItem>> fetch_activity(shell::App& app) {
  ORLO_TRY(json answer, authorized_get(app, "/api/orlo/sync/"));
  return records::activity_from_json(answer, "activity");
}

Status write_activity(db::Connection& conn, const std::vector<records::ActivityItem>& items) {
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
  return {};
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

// One part of the sync after the client list: its request, and once it answered, what it
// writes and what is said of the write (`done`); `failed` says a request that failed.
struct Part {
  using Ready = std::pair<WriteBatch::Write, WriteBatch::Done>;
  const char* step;
  std::function<Result<Ready>()> fetch;
  WriteBatch::Done failed;
};

// A part whose answer is written by `write` and whose outcome, the request's failure included,
// is said by `done`.
template <class Fetch, class Write>
Part part(const char* step, Fetch fetch, Write write, WriteBatch::Done done) {
  return {step,
          [fetch = std::move(fetch), write = std::move(write), done]() -> Result<Part::Ready> {
            auto answer = fetch();
            if (!answer) return std::move(answer).take_error();
            return Part::Ready{[write, answer = std::move(*answer)](db::Connection& conn) { return write(conn, answer); },
                               done};
          },
          done};
}

// Runs the parts' requests `width` at a time on threads of this call's own and hands each
// outcome to `take` on the calling thread in the parts' order, so the cache is written as it
// would be by one request after another. At most twice `width` answers wait to be taken, so
// a slow write holds the requests back rather than memory growing. `stop` (the session ended)
// ends it early: no request starts after it, and the threads are joined before it returns.
// Answers whether every part was taken.
bool read_in_order(const std::vector<Part>& parts, std::size_t width, const std::function<bool()>& stop,
                   const std::function<void(std::size_t, Result<Part::Ready>)>& take) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::optional<Result<Part::Ready>>> answers(parts.size());  // guarded by mu
  std::size_t next = 0;                                                   // guarded by mu
  std::size_t taken = 0;                                                  // guarded by mu
  bool halt = false;                                                      // guarded by mu
  const std::size_t window = 2 * width;
  auto reader = [&] {
    std::unique_lock lk(mu);
    for (;;) {
      cv.wait(lk, [&] { return halt || next >= parts.size() || next < taken + window; });
      if (halt || next >= parts.size()) return;
      const std::size_t i = next++;
      lk.unlock();
      Result<Part::Ready> answer = fail(kSessionEndedText);
      if (!stop()) {
        try {
          answer = parts[i].fetch();
        } catch (const std::exception& e) {
          answer = fail(std::string("the sync failed: ") + e.what());
        } catch (...) {
          answer = fail("the sync failed");
        }
      }
      lk.lock();
      answers[i] = std::move(answer);
      cv.notify_all();
    }
  };
  // The readers are stopped and joined however this call ends.
  struct Readers {
    std::mutex& mu;
    std::condition_variable& cv;
    bool& halt;
    std::vector<std::thread> threads;
    ~Readers() {
      {
        std::lock_guard g(mu);
        halt = true;
      }
      cv.notify_all();
      for (auto& t : threads) t.join();
    }
  } readers{mu, cv, halt, {}};
  for (std::size_t k = 0; k < std::min(width, parts.size()); ++k) readers.threads.emplace_back(reader);

  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return answers[i].has_value(); });
    Result<Part::Ready> answer = std::move(*answers[i]);
    answers[i].reset();
    taken = i + 1;
    lk.unlock();
    cv.notify_all();
    if (stop()) return false;
    take(i, std::move(answer));
  }
  return true;
}

// Tells the page which part the sync is on (`sync-progress`): when it starts, whenever the
// step changes, and otherwise at most every `sync_progress_interval`.
class Progress {
 public:
  explicit Progress(shell::App& app) : app_(app), interval_(build_config().sync_progress_interval) {}

  void at(std::string_view step, std::size_t done, std::size_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (step == step_ && now - last_ < interval_) return;
    step_ = step;
    last_ = now;
    app_.emit("sync-progress", json{{"step", step}, {"done", done}, {"total", total}});
  }

 private:
  shell::App& app_;
  std::chrono::milliseconds interval_;
  std::string step_;
  std::chrono::steady_clock::time_point last_{};
};

// One run; what it read is announced by the caller once it is no longer said to run, so that a
// page asking whether a sync runs after the end was told never hears that one still does.
Result<std::size_t> run_once(shell::App& app) {
  auto log = logger("sync");
  const SyncScope scope = current_scope(app);
  log->info("Starting full sync...");
  Progress progress(app);
  progress.at("clients", 0, 1);

  auto listed = sync_clients(scope);
  if (!listed) {
    log->error("sync_clients FAILED: {}", listed.error());
    return fail("Client sync failed: " + listed.error());
  }
  const std::vector<Client>& clients = *listed;
  app.emit("sync-part", json{{"step", "clients"}});

  // The parts in the order they were always stored; each goes on after a failure of its own.
  std::vector<Part> parts;
  for (const auto& c : clients)
    parts.push_back(part(
        "summaries", [&app, id = c.id] { return fetch_client_summary(app, id); }, write_client_summary,
        [log, name = c.name](const Status& s) {
          if (!s) log->warn("Failed to sync summary for {}: {}", name, s.error());
        }));
  parts.push_back(part("activity", [&app] { return fetch_activity(app); }, write_activity, [log](const Status& s) {
    if (!s) log->warn("Failed to sync activity feed: {}", s.error());
  }));
  parts.push_back(part("insights", [&app] { return fetch_insights(app, ""); }, write_insights, [log](const Status& s) {
    if (!s) log->warn("Failed to sync global insights: {}", s.error());
  }));
  for (const auto& c : clients)
    parts.push_back(part(
        "insights", [&app, id = c.id] { return fetch_insights(app, id); }, write_insights,
        [log, name = c.name](const Status& s) {
          if (!s) log->warn("Failed to sync insights for {}: {}", name, s.error());
        }));
  for (const auto& c : clients)
    for (const auto& product : c.products)
      parts.push_back(part(
          "reports", [&app, id = c.id, product] { return fetch_product_report(app, id, product); },
          write_product_report, [&app, log, name = c.name, id = c.id, product](const Status& s) {
            if (!s) {
              log->warn("Failed to sync report for {} / {}: {}", name, product, s.error());
              return;
            }
            app.emit("product-updated", json{{"product", product}, {"client_id", id}, {"timestamp", utc_now_rfc3339()}});
          }));
  for (const auto& c : clients) {
    if (!has_product(c, kLeadProduct)) continue;
    auto failed = [log, name = c.name](const Status& s) { log->warn("Failed to sync leads for {}: {}", name, s.error()); };
    parts.push_back({"leads",
                     [&app, &c, log, failed]() -> Result<Part::Ready> {
                       auto leads = fetch_leads(app, c);
                       if (!leads) return std::move(leads).take_error();
                       const std::size_t n = leads->size();
                       return Part::Ready{[id = c.id, leads = std::move(*leads)](db::Connection& conn) {
                                            return write_leads(conn, id, leads);
                                          },
                                          [log, failed, id = c.id, n](const Status& s) {
                                            if (!s)
                                              failed(s);
                                            else
                                              log->info("Synced {} leads for client {}", n, id);
                                          }};
                     },
                     failed});
  }

  const std::size_t total = parts.size() + 1;
  if (!parts.empty()) progress.at(parts.front().step, 1, total);
  bool complete = false;
  {
    WriteBatch batch(scope);
    complete = read_in_order(parts, std::max<std::size_t>(1, build_config().sync_parallel_reads),
                             [&scope] { return ended(scope); },
                             [&](std::size_t i, Result<Part::Ready> answer) {
                               if (answer)
                                 batch.add(std::move(answer->first), std::move(answer->second));
                               else
                                 parts[i].failed(std::move(answer).take_error());
                               // The last answer of a kind is stored at once, and the page told
                               // (`sync-part`), so that it shows each kind as it arrives.
                               const bool last_of_step =
                                   i + 1 == parts.size() || std::string_view(parts[i + 1].step) != parts[i].step;
                               if (last_of_step) {
                                 batch.flush();
                                 app.emit("sync-part", json{{"step", parts[i].step}});
                               }
                               if (i + 1 < parts.size()) progress.at(parts[i + 1].step, i + 2, total);
                             });
  }
  if (!complete) return fail(kSessionEndedText);
  if (ended(scope)) return fail(kSessionEndedText);

  std::vector<events::AutomationEvent> events = sync_events(scope, clients);
  // The outgoing webhooks receive the same events: "lead.created" for new leads,
  // "alert.created" for alerts and sites down.
  for (const auto& e : events)
    events::publish_outgoing_event(app, e.kind == "new_lead" ? "lead.created" : "alert.created", e.details);
  events::publish_automation_events(app, std::move(events));

  {
    ORLO_TRY(auto guard, lock_cache_for(scope));
    if (auto s = db::touch_sync_meta(*guard, "full_sync"); !s) return std::move(s).take_error();
  }
  return clients.size();
}

void announce_end(shell::App& app, const Result<std::size_t>& result) {
  if (!result) {
    app.emit("sync-failed", json{{"timestamp", utc_now_rfc3339()}, {"error", result.error()}});
    return;
  }
  app.emit("sync-complete", json{{"timestamp", utc_now_rfc3339()}, {"status", "ok"}, {"clients", *result}});
  events::publish_outgoing_event(app, "sync.completed", json{{"timestamp", utc_now_rfc3339()}, {"clients", *result}});
  logger("sync")->info("Full sync completed");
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
    Result<std::size_t> read = fail("the sync ended unexpectedly");
    try {
      read = run_once(app);
    } catch (const std::exception& e) {
      read = fail(std::string("the sync failed: ") + e.what());
    }
    const Status result = read ? Status{} : Status(fail(read.error()));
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
    announce_end(app, read);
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

bool full_sync_running(shell::App& app) {
  auto& st = account_state(app);
  std::lock_guard lk(st.sync_mu);
  return st.sync_running;
}

}  // namespace orlo::account

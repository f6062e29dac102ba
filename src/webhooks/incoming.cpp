#include "webhooks/incoming.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <variant>
#include <vector>

#include "db/db_state.hpp"
#include "events/hub.hpp"
#include "shell/app.hpp"
#include "util/build_config.hpp"
#include "util/json_parse.hpp"
#include "util/peer_json_bounds.hpp"
#include "util/text.hpp"
#include "util/timestamp.hpp"
#include "util/utf8.hpp"
#include "webhooks/registry.hpp"

namespace orlo::webhooks {

namespace {

using json = nlohmann::json;

// Readable by a page anywhere: the secret, not the caller's origin, decides whether a call is taken.
std::string json_answer(std::string_view status, std::string_view body) {
  std::string out = "HTTP/1.1 ";
  out.append(status).append("\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n");
  out.append(frame_refusal_headers()).append("Content-Length: ");
  out.append(std::to_string(body.size())).append("\r\n\r\n").append(body);
  return out;
}

bool same_secret(const std::string& given, const std::string& expected) {
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// An accepted call waiting for its row to be written.
struct PendingCall {
  shell::App* app;
  std::string delivery_id;
  std::string webhook_id;
  std::string body;
  std::string now;
  bool done = false;  // guarded by CallQueue::mu
  bool ok = false;
};

// Accepted calls waiting to be written: the caller that finds no write under way writes every
// waiting row, so calls arriving together share one commit (and one sync of the log).
struct CallQueue {
  std::mutex mu;
  std::condition_variable written;
  std::vector<PendingCall*> waiting;
  bool writing = false;
};

CallQueue& call_queue() {
  static CallQueue q;
  return q;
}

// Writes the rows of calls to one program's database in one transaction; false when it could
// not be committed.
bool write_calls(shell::App& app, const std::vector<PendingCall*>& calls) {
  auto db = app.try_state<DbState>();
  if (!db) return false;
  auto guard = db->conn.lock();
  if (!guard) return false;
  db::Connection& conn = **guard;
  auto tx = db::Transaction::begin(conn);
  if (!tx) return false;
  for (const PendingCall* c : calls) {
    auto st = conn.prepare(
        "INSERT INTO webhook_deliveries (id, webhook_id, event, direction, payload, status, status_code, attempts, "
        "created_at, completed_at) VALUES (?1, ?2, 'incoming', 'incoming', ?3, 'success', 200, 1, ?4, ?4)");
    if (!st) return false;
    if (!st->bind_text(1, c->delivery_id) || !st->bind_text(2, c->webhook_id) || !st->bind_text(3, c->body) ||
        !st->bind_text(4, c->now) || !st->run())
      return false;
  }
  return static_cast<bool>(tx->commit());
}

// Writes a batch, one transaction per program; when a transaction fails, each of its rows
// alone, so that one bad row fails only its own call.
void write_batch(std::vector<PendingCall*> batch) {
  while (!batch.empty()) {
    shell::App* app = batch.front()->app;
    auto split = std::stable_partition(batch.begin(), batch.end(), [app](PendingCall* c) { return c->app == app; });
    std::vector<PendingCall*> group(batch.begin(), split);
    batch.erase(batch.begin(), split);
    if (write_calls(*app, group)) {
      for (PendingCall* c : group) c->ok = true;
    } else if (group.size() > 1) {
      for (PendingCall* c : group) c->ok = write_calls(*app, {c});
    }
  }
}

// Writes the call's row together with those of the calls that arrive meanwhile; false when it
// could not be written.
bool record_call(PendingCall& call) {
  CallQueue& q = call_queue();
  std::unique_lock lk(q.mu);
  q.waiting.push_back(&call);
  while (!call.done) {
    if (q.writing) {
      q.written.wait(lk);
      continue;
    }
    q.writing = true;
    std::vector<PendingCall*> batch;
    batch.swap(q.waiting);
    lk.unlock();
    write_batch(batch);
    lk.lock();
    for (PendingCall* c : batch) c->done = true;
    q.writing = false;
    q.written.notify_all();
  }
  return call.ok;
}

// The webhook the head names, when it takes the call; otherwise the answer to give.
std::variant<Webhook, std::string> check_caller(shell::App& app, const RequestHead& head) {
  const std::string id = webhook_id_from_path(head.path);
  std::optional<Webhook> webhook;
  if (auto db = app.try_state<DbState>()) {
    if (auto guard = db->conn.lock()) webhook = load_webhook(**guard, id);
  }
  if (!webhook || webhook->direction != "incoming" || !webhook->enabled)
    return json_answer("404 Not Found", R"({"error":"webhook not found"})");
  // A webhook without a secret would take calls from any program on the machine.
  if (webhook->secret.empty() || !same_secret(head.secret, webhook->secret))
    return json_answer("401 Unauthorized", R"({"error":"unauthorized"})");
  return std::move(*webhook);
}

}  // namespace

std::optional<std::string> refuse_caller(shell::App& app, const RequestHead& head) {
  auto checked = check_caller(app, head);
  if (auto* answer = std::get_if<std::string>(&checked)) return std::move(*answer);
  return std::nullopt;
}

std::string accept_call(shell::App& app, const RequestHead& head, std::string_view raw_body) {
  auto checked = check_caller(app, head);
  if (auto* answer = std::get_if<std::string>(&checked)) return std::move(*answer);
  const Webhook& webhook = std::get<Webhook>(checked);

  PendingCall call{&app, uuid_v4(), webhook.id, utf8::lossy(raw_body), utc_now_rfc3339()};
  if (!record_call(call)) return json_answer("500 Internal Server Error", R"({"error":"delivery not recorded"})");
  const std::string& body = call.body;
  const std::string& delivery_id = call.delivery_id;

  // One rule for every body that is not JSON as sent: text that is not UTF-8 (replaced here
  // only to be carried as text), a lone surrogate, a number out of range, any other fault. Such
  // a body goes to the page and the automations as the raw text, never as a repaired object.
  json payload = json{{"raw", body}};
  if (utf8::valid(raw_body))
    if (auto parsed = parse_json(body, JsonErrorDetail::Quoted, peer_json::kWebhookBody))
      payload = std::move(parsed).value();
  app.emit("webhook-received", json{{"webhook_id", webhook.id},
                                    {"webhook_name", webhook.name},
                                    {"delivery_id", delivery_id},
                                    {"payload", payload}});
  events::publish_automation_events(app, {{"webhook_received", "webhook:" + webhook.id, std::move(payload)}});
  return json_answer("200 OK", R"({"status":"received"})");
}

}  // namespace orlo::webhooks

#include "webhooks/incoming.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "account/timestamp.hpp"
#include "automations/events.hpp"
#include "db/db_state.hpp"
#include "shell/app.hpp"
#include "util/build_config.hpp"
#include "util/json_parse.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "webhooks/registry.hpp"

namespace orlo::webhooks {

namespace {

using json = nlohmann::json;

constexpr std::string_view kWebhookPrefix = "/webhook/";

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The lines of `text`, cut at LF, each without a CR just before its LF.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Only the names this listener is reached by: a page elsewhere that resolves its own name to
// 127.0.0.1 (DNS rebinding) sends its own name and is refused.
bool host_allowed(std::string_view value) {
  std::string host = lower_ascii(trim(value));
  if (auto colon = host.rfind(':'); colon != std::string::npos) {
    std::string_view port = std::string_view(host).substr(colon + 1);
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
      return false;
    host.resize(colon);
  }
  return host == "127.0.0.1" || host == "localhost";
}

std::optional<std::size_t> parse_length(std::string_view v) {
  v = trim(v);
  if (v.empty() || v.size() > 18) return std::nullopt;
  std::size_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

std::string plain_answer(std::string_view status, std::string_view headers = {}) {
  std::string out = "HTTP/1.1 ";
  out.append(status).append("\r\n").append(headers).append("Content-Length: 0\r\n\r\n");
  return out;
}

std::string json_answer(std::string_view status, std::string_view body) {
  std::string out = "HTTP/1.1 ";
  out.append(status).append("\r\nContent-Type: application/json\r\nContent-Length: ");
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

}  // namespace

std::optional<std::size_t> head_end(std::string_view bytes) {
  auto first = bytes.find('\n');
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t start = first + 1;
  for (;;) {
    auto nl = bytes.find('\n', start);
    if (nl == std::string_view::npos) return std::nullopt;
    std::string_view line = bytes.substr(start, nl - start);
    if (line.empty() || line == "\r") return nl + 1;
    start = nl + 1;
  }
}

RequestHead parse_head(std::string_view head) {
  RequestHead h;
  auto lines = lines_of(head);
  if (lines.empty()) return h;
  std::vector<std::string_view> tokens;
  std::string_view rl = lines[0];
  while (!rl.empty()) {
    while (!rl.empty() && is_space(rl.front())) rl.remove_prefix(1);
    std::size_t n = 0;
    while (n < rl.size() && !is_space(rl[n])) ++n;
    if (n > 0) tokens.push_back(rl.substr(0, n));
    rl.remove_prefix(n);
  }
  if (tokens.size() >= 2) {
    h.has_target = true;
    h.method = std::string(tokens[0]);
    h.path = std::string(tokens[1]);
  }
  int hosts = 0;
  bool host_ok = false;
  for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
    std::string_view line = lines[i];
    const std::string low = lower_ascii(line);
    if (low.starts_with("x-webhook-secret:"))
      h.secret = std::string(trim(line.substr(line.find(':') + 1)));
    else if (low.starts_with("authorization: bearer "))
      h.secret = std::string(trim(line.substr(22)));
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = lower_ascii(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    if (name == "host") {
      ++hosts;
      host_ok = host_allowed(value);
    } else if (name == "content-length") {
      auto n = parse_length(value);
      if (!n || (h.content_length && *h.content_length != *n)) h.bad_length = true;
      if (n) h.content_length = n;
    } else if (name == "transfer-encoding") {
      h.transfer_coding = true;
    }
  }
  h.host_allowed = hosts == 1 && host_ok;
  return h;
}

std::string webhook_id_from_path(std::string_view path) {
  while (path.starts_with(kWebhookPrefix)) path.remove_prefix(kWebhookPrefix.size());
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

Route route_request(const RequestHead& head) {
  if (!head.host_allowed) return {plain_answer("403 Forbidden")};
  if (!head.has_target) return {plain_answer("405 Method Not Allowed")};
  if (head.method == "OPTIONS")
    return {plain_answer("200 OK",
                         "Access-Control-Allow-Methods: POST, OPTIONS\r\n"
                         "Access-Control-Allow-Headers: Content-Type, X-Webhook-Secret, Authorization\r\n")};
  if (head.method != "POST") return {plain_answer("405 Method Not Allowed")};
  if (!head.path.starts_with(kWebhookPrefix)) return {plain_answer("404 Not Found")};
  if (head.transfer_coding) return {plain_answer("411 Length Required")};
  if (head.bad_length) return {plain_answer("400 Bad Request")};
  const std::size_t length = head.content_length.value_or(0);
  if (length > build_config().webhook_listener_max_body) return {plain_answer("413 Payload Too Large")};
  return {std::nullopt, length};
}

std::string accept_call(shell::App& app, const RequestHead& head, std::string_view raw_body) {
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

  PendingCall call{&app, uuid_v4(), webhook->id, utf8::lossy(raw_body), account::utc_now_rfc3339()};
  if (!record_call(call)) return json_answer("500 Internal Server Error", R"({"error":"delivery not recorded"})");
  const std::string& body = call.body;
  const std::string& delivery_id = call.delivery_id;

  auto parsed = parse_json(body);
  json payload = parsed ? std::move(parsed).value() : json{{"raw", body}};
  app.emit("webhook-received", json{{"webhook_id", webhook->id},
                                    {"webhook_name", webhook->name},
                                    {"delivery_id", delivery_id},
                                    {"payload", payload}});
  automations::push_automation_events(app, {{"webhook_received", "webhook:" + webhook->id, std::move(payload)}});
  return json_answer("200 OK", R"({"status":"received"})");
}

std::string busy_answer() { return plain_answer("503 Service Unavailable"); }

}  // namespace orlo::webhooks

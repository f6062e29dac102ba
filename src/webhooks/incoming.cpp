#include "webhooks/incoming.hpp"

#include <openssl/crypto.h>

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

std::string json_answer(std::string_view status, std::string_view body) {
  std::string out = "HTTP/1.1 ";
  out.append(status).append("\r\nContent-Type: application/json\r\nContent-Length: ");
  out.append(std::to_string(body.size())).append("\r\n\r\n").append(body);
  return out;
}

bool same_secret(const std::string& given, const std::string& expected) {
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// The row of an accepted call; false when it could not be written.
bool record_call(shell::App& app, const std::string& delivery_id, const std::string& webhook_id,
                 const std::string& body, const std::string& now) {
  auto db = app.try_state<DbState>();
  if (!db) return false;
  auto guard = db->conn.lock();
  if (!guard) return false;
  auto st = (*guard)->prepare(
      "INSERT INTO webhook_deliveries (id, webhook_id, event, direction, payload, status, status_code, attempts, "
      "created_at, completed_at) VALUES (?1, ?2, 'incoming', 'incoming', ?3, 'success', 200, 1, ?4, ?4)");
  if (!st) return false;
  if (!st->bind_text(1, delivery_id) || !st->bind_text(2, webhook_id) || !st->bind_text(3, body) ||
      !st->bind_text(4, now))
    return false;
  return static_cast<bool>(st->run());
}

}  // namespace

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

  const std::string body = utf8::lossy(raw_body);
  const std::string delivery_id = uuid_v4();
  if (!record_call(app, delivery_id, webhook->id, body, account::utc_now_rfc3339()))
    return json_answer("500 Internal Server Error", R"({"error":"delivery not recorded"})");

  auto parsed = parse_json(body);
  json payload = parsed ? std::move(parsed).value() : json{{"raw", body}};
  app.emit("webhook-received", json{{"webhook_id", webhook->id},
                                    {"webhook_name", webhook->name},
                                    {"delivery_id", delivery_id},
                                    {"payload", payload}});
  automations::push_automation_events(app, {{"webhook_received", "webhook:" + webhook->id, std::move(payload)}});
  return json_answer("200 OK", R"({"status":"received"})");
}

}  // namespace orlo::webhooks

#include "account/telemetry.hpp"

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>

#include "shell/runtime.hpp"
#include "util/build_config.hpp"
#include "util/http.hpp"
#include "util/log.hpp"
#include "util/poison_mutex.hpp"
#include "util/secrets/known_secrets.hpp"
#include "util/secrets/telemetry_scrub.hpp"
#include "util/utf8.hpp"

namespace orlo::account {

using json = nlohmann::json;

namespace {

PoisonMutex<std::deque<TelemetryLogEntry>>& queue() {
  static auto* q = new PoisonMutex<std::deque<TelemetryLogEntry>>();
  return *q;
}
std::atomic<bool> g_flush_scheduled{false};
// Entries the queue's cap pushed out since the last flush said so. Counted, not logged, where
// they go: an entry is queued from inside the log output, which must not log again.
std::atomic<std::size_t> g_dropped{0};

void say_dropped() {
  if (const std::size_t n = g_dropped.exchange(0); n > 0)
    logger("telemetry")
        ->warn("{} telemetry entr{} dropped unsent: the queue holds at most {}", n, n == 1 ? "y" : "ies",
               kTelemetryQueueLimit);
}

PoisonMutex<std::optional<std::string>>& identity(IdentityField f) {
  static auto* fields = new PoisonMutex<std::optional<std::string>>[3];
  return fields[static_cast<int>(f)];
}

std::uint64_t now_seconds() {
  auto t = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(t).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// While the stored secrets are learnt, an entry is kept this much longer than it is sent: a
// secret that the cut would have split is then masked whole at upload.
constexpr std::size_t kKeptWhileLearning = kTelemetryMessageLimit + kLongestKnownSecret;

void arm_flush(std::chrono::milliseconds delay) {
  // The flush always runs on the application's run time, whichever thread queued.
  auto& rt = shell::shared_runtime();
  auto timer = std::make_shared<boost::asio::steady_timer>(rt.io(), delay);
  timer->async_wait(
      [timer](const boost::system::error_code&) { shell::shared_runtime().spawn([] { flush_telemetry(); }); });
}

void send_batch(std::vector<TelemetryLogEntry> batch) {
  json logs = json::array();
  for (auto& e : batch) {
    // Masked again: a secret learnt after the entry was queued is known now.
    e.message = utf8::prefix(mask_known_secrets(e.message), kTelemetryMessageLimit);
    logs.push_back({{"level", e.level}, {"message", e.message}, {"timestamp", e.timestamp}, {"module", e.module}});
  }
  json payload = {{"app_version", telemetry_identity(IdentityField::AppVersion)},
                  {"platform", telemetry_identity(IdentityField::Platform)},
                  {"device_id", telemetry_identity(IdentityField::DeviceId)},
                  {"logs", std::move(logs)}};
  const auto& cfg = build_config();
  http::Request req;
  req.method = "POST";
  req.url = cfg.service_origin + "/api/orlo/telemetry/";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = payload.dump(-1, ' ', false, json::error_handler_t::replace);
  req.timeout = cfg.telemetry_timeout;
  auto resp = http::send(req);
  if (resp) return;  // any answer, whatever its status, delivers the batch
  // No answer: the batch goes back to the front, ahead of newer entries, capped at 100.
  auto q = queue().lock();
  if (!q) return;
  for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
    (*q)->push_front(std::move(*it));
    if ((*q)->size() > kTelemetryQueueLimit) {
      (*q)->pop_back();
      ++g_dropped;
    }
  }
}

}  // namespace

void queue_telemetry_log(std::string level, std::string message, std::string module) {
  const std::string scrubbed = secrets::scrub_telemetry_text(message);
  const std::size_t kept = secrets_learnt() ? kTelemetryMessageLimit : kKeptWhileLearning;
  {
    auto q = queue().lock();
    if (!q) return;
    (*q)->push_back({std::move(level), utf8::prefix(scrubbed, kept), now_seconds(), std::move(module)});
    if ((*q)->size() > kTelemetryQueueLimit) {
      (*q)->pop_front();
      ++g_dropped;
    }
  }
  if (!g_flush_scheduled.load()) schedule_telemetry_flush();
}

void schedule_telemetry_flush() {
  if (g_flush_scheduled.exchange(true)) return;
  arm_flush(build_config().telemetry_flush_delay);
}

void flush_telemetry() {
  if (!secrets_learnt()) {
    // An entry may quote a secret stored before this run and not known yet: the queue waits for
    // the learning as the log's lines do, and the flush stays pending until it ends.
    g_flush_scheduled.store(true);
    when_secrets_learnt([] { arm_flush(std::chrono::milliseconds(0)); });
    return;
  }
  g_flush_scheduled.store(false);
  std::vector<TelemetryLogEntry> batch;
  {
    auto q = queue().lock();
    if (q && !(*q)->empty()) {
      batch.assign(std::make_move_iterator((*q)->begin()), std::make_move_iterator((*q)->end()));
      (*q)->clear();
    }
  }
  if (!batch.empty()) send_batch(std::move(batch));
  say_dropped();
}

void set_telemetry_identity(IdentityField field, std::string value) {
  auto g = identity(field).lock();
  if (g) **g = std::move(value);
}

std::string telemetry_identity(IdentityField field) {
  auto g = identity(field).lock();
  if (!g || !**g) return "";
  return ***g;
}

Result<json> send_frontend_error(const std::string& message, const std::string& stack, const std::string& component) {
  // The page's text may quote a credential: the log line (standard output, the log file and its
  // own telemetry entry) and the page's telemetry entry carry the one scrubbed text. The stack is
  // scrubbed before it is cut, so that a secret across the cut leaves nothing of itself.
  // A secret split between the message and the stack is redacted on both sides first: the ": "
  // that joins them would keep the scrub from seeing it whole. Then each side is scrubbed on its
  // own before they are joined: a credential that ends the message would otherwise take the
  // stack's first word ("Error") for more of its value.
  const auto [head, tail] = secrets::redact_across(message, stack);
  const std::string text = secrets::scrub_telemetry_text(secrets::scrub_telemetry_text("[" + component + "] " + head) +
                                                         ": " + secrets::scrubbed_prefix(tail, 300));
  queue_telemetry_log("error", text, "frontend");
  logger("telemetry")->error("[frontend] {}", text);
  return json(nullptr);
}

std::vector<TelemetryLogEntry> telemetry_queue_snapshot() {
  auto q = queue().lock();
  if (!q) return {};
  return {(*q)->begin(), (*q)->end()};
}

void clear_telemetry_queue() {
  auto q = queue().lock();
  if (q) (*q)->clear();
  g_dropped.store(0);
}

}  // namespace orlo::account

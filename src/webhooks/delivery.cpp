#include "webhooks/delivery.hpp"


#include <boost/asio/steady_timer.hpp>

#include "account/backend_client.hpp"
#include "account/state.hpp"
#include "db/db_state.hpp"
#include "shell/app.hpp"
#include "shell/background_failure.hpp"
#include "util/build_config.hpp"
#include "util/http.hpp"
#include "util/text.hpp"
#include "util/timestamp.hpp"
#include "util/utf8.hpp"

namespace orlo::webhooks {

namespace {

using json = nlohmann::json;

constexpr const char* kUserAgent = "ORLO-Desktop/0.1.0";

// Names are HTTP tokens; values hold no line break or NUL, so no header can smuggle another
// header or a second request into the one sent.
std::optional<std::string> header_refusal(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers)
    if (auto problem = http::header_problem(name, value)) return problem;
  return std::nullopt;
}

// The longest prefix of well-formed text that fits in `limit` bytes.
std::string cut_at_character(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = 0;
  while (end < text.size()) {
    auto seq = utf8::next(text, end);
    if (end + seq.length > limit) break;
    end += seq.length;
  }
  return text.substr(0, end);
}

// Runs one statement of delivery `id` under the database lock. A failure (no database, a
// poisoned lock, a statement that fails) is logged and told to the page, never skipped quietly.
template <class Bind>
void run_statement(shell::App& app, const std::string& id, const char* sql, Bind bind) {
  auto run = [&]() -> Status {
    auto db = app.try_state<DbState>();
    if (!db) return fail("Database not available");
    auto guard = db->conn.lock();
    if (!guard) return std::move(guard).take_error();
    ORLO_TRY(db::Statement st, (*guard)->prepare(sql));
    if (!bind(st)) return fail("a value of the delivery row could not be bound");
    return st.run();
  };
  if (Status s = run(); !s) shell::report_background_failure(app, "webhooks", id, "Store error: " + s.error());
}

class Delivery {
 public:
  Delivery(const std::shared_ptr<shell::App>& app, records::Webhook webhook, std::string event, const json& payload)
      : app_(app),
        generation_(account::account_state(*app).generation.load()),
        webhook_(std::move(webhook)),
        event_(std::move(event)),
        id_(uuid_v4()),
        body_(delivery_body(payload)) {}

  // Writes the "pending" row. False when the application has gone.
  bool record() {
    auto app = app_.lock();
    if (!app) return false;
    const std::string now = utc_now_rfc3339();
    run_statement(*app, id_,
                  "INSERT INTO webhook_deliveries (id, webhook_id, event, direction, payload, status, attempts, "
                  "created_at) VALUES (?1, ?2, ?3, ?4, ?5, 'pending', 0, ?6)",
                  [&](db::Statement& st) {
                    return st.bind_text(1, id_) && st.bind_text(2, webhook_.id) && st.bind_text(3, event_) &&
                           st.bind_text(4, "outgoing") && st.bind_text(5, body_) && st.bind_text(6, now);
                  });
    return true;
  }

  // True when the session the delivery was made for has ended (or the application has gone).
  bool session_ended() const {
    auto app = app_.lock();
    return !app || account::account_state(*app).generation.load() != generation_;
  }

  // Attempt `n`. True when the delivery is over: a 2xx answer, a request that can never be
  // sent, the last attempt, or the application gone.
  bool attempt(int n) {
    attempts_ = n;
    bool done = send();
    if (done) return true;
    auto app = app_.lock();
    if (!app) return true;
    run_statement(*app, id_, "UPDATE webhook_deliveries SET attempts = ?1, status = 'retrying' WHERE id = ?2",
                  [&](db::Statement& st) { return st.bind_int(1, n) && st.bind_text(2, id_); });
    return n >= kDeliveryAttempts;
  }

  void finish() {
    auto app = app_.lock();
    if (!app) return;
    const char* status = success_ ? "success" : "failed";
    const std::string body = cut_at_character(utf8::lossy(last_body_), kStoredBodyBytes);
    run_statement(*app, id_,
                  "UPDATE webhook_deliveries SET status = ?1, status_code = ?2, response_body = ?3, attempts = ?4, "
                  "completed_at = datetime('now') WHERE id = ?5",
                  [&](db::Statement& st) {
                    return st.bind_text(1, status) && st.bind_int(2, last_status_) && st.bind_text(3, body) &&
                           st.bind_int(4, attempts_) && st.bind_text(5, id_);
                  });
    app->emit("webhook-delivery", json{{"delivery_id", id_},
                                       {"webhook_id", webhook_.id},
                                       {"event", event_},
                                       {"status", status},
                                       {"status_code", last_status_}});
  }

 private:
  // One request; true when nothing further should be tried.
  bool send() {
    if (!account::check_base_url(webhook_.url)) {
      fail_locally("the webhook address must use http or https, and https unless it is a loopback address");
      return true;
    }
    http::Request req;
    req.method = "POST";
    req.url = webhook_.url;
    req.headers = delivery_headers(webhook_, event_, id_);
    if (auto refusal = header_refusal(req.headers)) {
      fail_locally(*refusal);
      return true;
    }
    req.body = body_;
    req.timeout = build_config().webhook_delivery_timeout;
    // Only the part of the answer that the log keeps is read.
    std::string kept;
    req.on_data = [&kept](std::string_view piece) {
      kept.append(piece.substr(0, std::min(piece.size(), kStoredBodyBytes - kept.size())));
      return kept.size() < kStoredBodyBytes;
    };
    auto resp = http::send(req);
    if (!resp) {
      last_status_ = 0;
      last_body_ = "Connection error: " + resp.error();
      return false;
    }
    last_status_ = resp->status;
    last_body_ = std::move(kept);
    success_ = resp->success();
    return success_;
  }

  void fail_locally(const std::string& why) {
    last_status_ = 0;
    last_body_ = "Connection error: " + why;
  }

  std::weak_ptr<shell::App> app_;
  // The session the delivery was made for; sign-out deletes the webhook, its secret and its
  // log, so no retry is sent for it once that session has ended.
  std::uint64_t generation_;
  records::Webhook webhook_;
  std::string event_;
  std::string id_;
  std::string body_;
  long last_status_ = 0;
  std::string last_body_;
  bool success_ = false;
  int attempts_ = 0;
};

void run_attempt(std::shared_ptr<Delivery> d, int n, shell::Runtime& rt, std::function<void()> on_end) {
  // An event taken in the session is delivered once; signed out since a failed attempt, the row
  // is gone with the webhook and its secret: it is not tried again, and nothing is told.
  if (n > 1 && d->session_ended()) {
    if (on_end) on_end();
    return;
  }
  if (d->attempt(n)) {
    d->finish();
    if (on_end) on_end();
    return;
  }
  auto timer = std::make_shared<boost::asio::steady_timer>(rt.io(), retry_wait(n + 1));
  timer->async_wait([d, timer, n, &rt, on_end = std::move(on_end)](const boost::system::error_code&) {
    run_attempt(d, n + 1, rt, on_end);
  });
}

}  // namespace

std::chrono::milliseconds retry_wait(int n) {
  static constexpr int kFactor[] = {0, 1, 3, 9};
  if (n < 1 || n > kDeliveryAttempts) return std::chrono::milliseconds(0);
  return build_config().webhook_retry_base * kFactor[n - 1];
}

std::string delivery_body(const json& payload) {
  try {
    return payload.dump();
  } catch (const json::exception&) {
    return {};
  }
}

std::vector<std::pair<std::string, std::string>> delivery_headers(const records::Webhook& webhook,
                                                                  const std::string& event,
                                                                  const std::string& delivery_id) {
  std::vector<std::pair<std::string, std::string>> h = {
      {"Content-Type", "application/json"},
      {"X-ORLO-Event", event},
      {"X-ORLO-Delivery", delivery_id},
      {"User-Agent", kUserAgent},
  };
  if (!webhook.secret.empty()) h.emplace_back("X-ORLO-Secret", webhook.secret);
  for (const auto& [name, value] : webhook.headers) h.emplace_back(name, value);
  return h;
}

void start_delivery(const std::shared_ptr<shell::App>& app, records::Webhook webhook, std::string event,
                    json payload, std::function<void()> on_end) {
  auto d = std::make_shared<Delivery>(app, std::move(webhook), std::move(event), payload);
  auto& rt = app->runtime();
  rt.spawn([d, &rt, on_end = std::move(on_end)] {
    if (d->record())
      run_attempt(d, 1, rt, on_end);
    else if (on_end)
      on_end();
  });
}

}  // namespace orlo::webhooks

// Outgoing deliveries against a real local receiver: the request each attempt sends, the
// retry schedule, the log row through its life, the `webhook-delivery` event and the fan-out.

#include <atomic>
#include <set>

#include "account/session.hpp"
#include "db/db_state.hpp"
#include "support/http_server.hpp"
#include "support/log_capture.hpp"
#include "webhooks/dispatch.hpp"
#include "webhooks/webhook_fixture.hpp"

namespace orlo::testing {
namespace {

using WebhookDelivery = WebhookTest;

// The header lines the receiver got, without those the HTTP client adds on its own.
std::vector<std::pair<std::string, std::string>> sent_headers(const HttpRequest& r) {
  std::vector<std::pair<std::string, std::string>> out;
  // Order and repeated names are kept, so a comparison with the result checks the sequence of the
  // headers as well as their values.
  for (const auto& h : r.header_lines)
    if (h.first != "Host" && h.first != "Accept" && h.first != "Accept-Encoding" && h.first != "Content-Length")
      out.push_back(h);
  return out;
}

TEST_F(WebhookDelivery, TestDeliveryReachesTheReceiverWithItsHeadersInOrder) {
  HttpServer receiver([](const HttpRequest&) { return HttpResponse{204, ""}; });
  auto hook = create("outgoing", receiver.origin() + "/hook", json::array(),
                     {{"User-Agent", "Custom/1"}, {"X-Team", "ops"}}, "Ops");
  const std::string id = hook["id"], secret = hook["secret"];
  ok("webhook_toggle", {{"id", id}});  // a disabled webhook is tested all the same

  EXPECT_EQ(ok("webhook_test", {{"id", id}}), "Test webhook sent");
  // Nothing waits here: the test relies on the command answering after the delivery has run its
  // course, with the request, the row and the event all in place.
  auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/hook");
  auto row = deliveries(id)[0];
  // The id is taken from the log row and then expected in the X-ORLO-Delivery header, which ties
  // what the receiver saw to what the log holds.
  const std::string delivery_id = row["id"];
  EXPECT_EQ(sent_headers(r), (std::vector<std::pair<std::string, std::string>>{
                                 {"Content-Type", "application/json"},
                                 {"X-ORLO-Event", "test"},
                                 {"X-ORLO-Delivery", delivery_id},
                                 // The receiver's parser lists a repeated name beside its first line.
                                 {"User-Agent", "ORLO-Desktop/0.1.0"},
                                 {"User-Agent", "Custom/1"},
                                 {"X-ORLO-Secret", secret},
                                 {"X-Team", "ops"},
                             }));
  auto body = json::parse(r.body);
  // The json type keeps object keys sorted and dump() without an indent adds no blanks, so parsing
  // and dumping gives the same text only if the body was sent in that form.
  EXPECT_EQ(r.body, body.dump()) << "compact, keys sorted";
  EXPECT_EQ(body["event"], "test");
  EXPECT_EQ(body["source"], "ORLO Desktop");
  EXPECT_EQ(body["message"], "This is a test webhook delivery from ORLO Desktop.");
  EXPECT_EQ(body["data"], json({{"webhook_name", "Ops"}, {"webhook_id", id}}));

  EXPECT_EQ(row["event"], "test");
  EXPECT_EQ(row["direction"], "outgoing");
  EXPECT_EQ(row["payload"], r.body);
  EXPECT_EQ(row["status"], "success");
  EXPECT_EQ(row["status_code"], 204);
  EXPECT_EQ(row["attempts"], 1);
  // An empty answer is logged as an empty string, not as null.
  EXPECT_EQ(row["response_body"], "");
  EXPECT_NE(row["completed_at"], nullptr);
  // The whole list is compared, so a second event for the same delivery would fail here too.
  EXPECT_EQ(events_->named("webhook-delivery"),
            std::vector<json>{json({{"delivery_id", delivery_id}, {"webhook_id", id}, {"event", "test"},
                                    {"status", "success"}, {"status_code", 204}})});
}

TEST_F(WebhookDelivery, FailingReceiverIsTriedFourTimesThenTheDeliveryFails) {
  std::string id;
  std::vector<json> rows_seen;  // the log row as each later attempt arrives
  std::mutex mu;
  HttpServer receiver([&](const HttpRequest&) {
    std::lock_guard lk(mu);
    // While the id is still empty the webhook is not yet known to the test, so the log is left
    // alone. The mutex is held around create() below, so a handler cannot see a half-written id.
    if (!id.empty()) {
      // This takes the app's own connection lock while an attempt waits for its answer. The sender
      // must therefore not hold that lock during the request, or the two would wait for each
      // other.
      auto guard = app_->state<DbState>().conn.lock();
      auto st = (*guard)->prepare("SELECT status, attempts FROM webhook_deliveries");
      if (st && st->step().value_or(false)) rows_seen.push_back({st->column_text(0), st->column_int64(1)});
    }
    // The row is pushed before the size is read, so the first answer is "broken 1" and the fourth
    // "broken 4".
    return HttpResponse{500, "broken " + std::to_string(rows_seen.size())};
  });
  {
    std::lock_guard lk(mu);
    id = create("outgoing", receiver.origin())["id"];
  }
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ok("webhook_test", {{"id", id}}), "Test webhook sent");
  // Just a lower bound is checked, since a slow machine may take longer than the waits themselves.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(130)) << "10 + 30 + 90 ms of waits";

  auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 4u);
  // A retry repeats the first request's delivery id and body, so a receiver can tell it from a new
  // delivery.
  for (const auto& r : requests) {
    EXPECT_EQ(r.headers.at("x-orlo-delivery"), requests[0].headers.at("x-orlo-delivery"));
    EXPECT_EQ(r.body, requests[0].body);
  }
  // The row is updated between attempts and counts the finished ones: the first request finds 0
  // and pending, the fourth finds 3 and retrying.
  EXPECT_EQ(rows_seen, (std::vector<json>{{"pending", 0}, {"retrying", 1}, {"retrying", 2}, {"retrying", 3}}));
  auto row = deliveries(id)[0];
  EXPECT_EQ(row["status"], "failed");
  EXPECT_EQ(row["status_code"], 500);
  EXPECT_EQ(row["attempts"], 4);
  // The row keeps the answer of the last attempt, not of the first.
  EXPECT_EQ(row["response_body"], "broken 4");
  // The retries in between emit nothing; the page hears once, when the outcome is settled.
  ASSERT_EQ(events_->count("webhook-delivery"), 1u);
  EXPECT_EQ(events_->named("webhook-delivery")[0]["status"], "failed");
}

// Sign-out deletes the webhook with its secret: a delivery that failed before is not tried
// again, and nothing is told of it to the next session.
TEST_F(WebhookDelivery, AFailedDeliveryIsNotRetriedAfterTheSessionEnds) {
  HttpServer receiver([&](const HttpRequest&) {
    // The session ends while the first attempt still waits for its answer, so the 500 arrives when
    // the webhook is already gone. With the session still open, this answer would lead to three
    // more attempts.
    account::end_session_locally(*app_);
    return HttpResponse{500, "down"};
  });
  const std::string id = create("outgoing", receiver.origin())["id"];
  // The command still answers as usual, although the delivery was dropped halfway.
  EXPECT_EQ(ok("webhook_test", {{"id", id}}), "Test webhook sent");
  EXPECT_EQ(receiver.requests().size(), 1u);
  EXPECT_EQ(events_->count("webhook-delivery"), 0u);
}

TEST_F(WebhookDelivery, RequestsThatFailBeforeAnAnswerOrAreNeverSent) {
  // This server is both the goal of the redirect and the address used by the two bad-header cases,
  // so its request count of zero at the end covers all three.
  HttpServer target([](const HttpRequest&) { return HttpResponse{200, "reached"}; });
  HttpServer redirecting([&](const HttpRequest&) {
    HttpResponse r{302, ""};
    r.headers.push_back({"Location", target.origin() + "/elsewhere"});
    return r;
  });
  struct Case {
    std::string name, url;
    json headers;
    // 4 means the failure was retried to the end; 1 means the request was refused before it was
    // sent, where trying again could change nothing.
    int attempts;
    // 0 stands for no HTTP answer at all, whether the connection failed or the request was never
    // sent.
    long status;
    std::string body_prefix;
  };
  // The first two rows fail on the network or in the answer and use up every attempt. The other
  // four are turned down by their URL or headers, and the reason is written where the receiver's
  // answer would be.
  const std::vector<Case> cases = {
      {"unreachable", "http://127.0.0.1:9/x", json::object(), 4, 0, "Connection error: the server could not be reached"},
      {"redirect not followed", redirecting.origin(), json::object(), 4, 302, ""},
      {"plain http off the machine", "http://example.com/x", json::object(), 1, 0, "Connection error: the webhook"},
      {"not http", "file:///etc/passwd", json::object(), 1, 0, "Connection error: the webhook"},
      {"line break in a header", target.origin(), {{"X-A", "v\r\nX-Injected: 1"}}, 1, 0, "Connection error: the value"},
      {"bad header name", target.origin(), {{"X A", "v"}}, 1, 0, "Connection error: 'X A' is not a valid header name"},
  };
  for (const auto& c : cases) {
    const std::string id = create("outgoing", c.url, json::array(), c.headers)["id"];
    EXPECT_EQ(ok("webhook_test", {{"id", id}}), "Test webhook sent") << c.name;
    auto row = deliveries(id)[0];
    EXPECT_EQ(row["status"], "failed") << c.name;
    EXPECT_EQ(row["attempts"], c.attempts) << c.name;
    EXPECT_EQ(row["status_code"], c.status) << c.name;
    // An empty prefix matches any text, so the redirect row checks just that the stored body is a
    // string.
    EXPECT_TRUE(row["response_body"].get<std::string>().starts_with(c.body_prefix)) << c.name << ": " << row;
    EXPECT_EQ(events_->named("webhook-delivery").back()["status_code"], c.status) << c.name;
  }
  EXPECT_EQ(target.requests().size(), 0u);
  // All four come from the redirect case: each attempt asks the first address again and none goes
  // on to the Location.
  EXPECT_EQ(redirecting.requests().size(), 4u);
}

TEST_F(WebhookDelivery, LongAnswerIsKeptToItsFirst4096BytesOnACharacterBoundary) {
  // The single leading byte shifts every two-byte character to an odd offset, so the 4096-byte
  // limit falls in the middle of one.
  std::string answer = "a";
  for (int i = 0; i < 5000; ++i) answer += "\xC3\xA9";  // é
  HttpServer receiver([&](const HttpRequest&) { return HttpResponse{200, answer, "text/plain"}; });
  const std::string id = create("outgoing", receiver.origin())["id"];
  ok("webhook_test", {{"id", id}});
  // One byte and 2047 whole characters make 1 + 2 * 2047 = 4095 bytes. Byte 4096 would be the
  // first half of the next character, so it is left out too.
  EXPECT_EQ(deliveries(id)[0]["response_body"], answer.substr(0, 4095));
}

TEST_F(WebhookDelivery, TestCommandRefusesWhatItCannotTest) {
  const std::string incoming = create("incoming")["id"];
  EXPECT_EQ(error("webhook_test", {{"id", incoming}}), "Can only test outgoing webhooks");
  EXPECT_EQ(error("webhook_test", {{"id", "missing"}}), "Webhook not found");
  // A refused test leaves no row in the log.
  EXPECT_EQ(deliveries(incoming), ojson::array());
}

TEST_F(WebhookDelivery, EventsReachEnabledOutgoingSubscribersOnly) {
  std::mutex mu;
  std::condition_variable cv;
  HttpServer receiver([&](const HttpRequest&) {
    cv.notify_all();
    return HttpResponse{200, "{}"};
  });
  struct Hook {
    std::string path, direction;
    json events;
    bool enabled, receives;
  };
  // A subscription matches by "*" or by the exact name, case included; an empty list matches
  // nothing. The disabled and the incoming webhook both list "*", so it must be their state and
  // direction that keep them out.
  const std::vector<Hook> hooks = {
      {"/all", "outgoing", {"*"}, true, true},
      {"/exact", "outgoing", {"sync.completed", "lead.created"}, true, true},
      {"/other-case", "outgoing", {"Lead.Created"}, true, false},
      {"/none", "outgoing", json::array(), true, false},
      {"/disabled", "outgoing", {"*"}, false, false},
      {"/incoming", "incoming", {"*"}, true, false},
  };
  for (const auto& h : hooks) {
    const std::string id = create(h.direction, receiver.origin() + h.path, h.events)["id"];
    // A new webhook starts enabled, so one toggle switches it off.
    if (!h.enabled) ok("webhook_toggle", {{"id", id}});
  }
  // The fan-out runs in the background and this call does not report its end, hence the wait for
  // two delivery events.
  webhooks::dispatch_webhook_event(*app_, "lead.created", {{"lead_name", "Ada"}, {"client_id", "c1"}});
  ASSERT_TRUE(events_->wait_for("webhook-delivery", 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // nothing further arrives
  // A set, because the two deliveries may arrive in either order.
  std::set<std::string> paths;
  for (const auto& r : receiver.requests()) {
    paths.insert(r.target);
    EXPECT_EQ(r.headers.at("x-orlo-event"), "lead.created");
    // A real event is sent as its bare payload, and the name travels in the header. The test
    // delivery above wraps its data in an envelope instead.
    EXPECT_EQ(r.body, R"({"client_id":"c1","lead_name":"Ada"})");
  }
  EXPECT_EQ(paths, (std::set<std::string>{"/all", "/exact"}));

  // Only the "*" webhook takes an event that no webhook names.
  webhooks::dispatch_webhook_event(*app_, "nobody.names.this", json::object());
  // The count runs on from the first event: two deliveries from before and one new one.
  ASSERT_TRUE(events_->wait_for("webhook-delivery", 3));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(receiver.requests().size(), 3u);
  // The first two requests were finished before the second dispatch, so index 2 is the new one.
  EXPECT_EQ(receiver.requests()[2].target, "/all");
}

// Nobody waits on the fan-out: when the webhooks cannot be read, the failure is logged and told
// to the page instead of the event vanishing.
TEST_F(WebhookDelivery, AFanOutThatCannotReadItsWebhooksIsReported) {
  // The capture has to be in place before the dispatch, since the failure is logged from
  // background work.
  LogCapture log("webhooks");
  exec("DROP TABLE webhooks");
  webhooks::dispatch_webhook_event(*app_, "lead.created", {{"lead_name", "Ada"}});
  ASSERT_TRUE(events_->wait_for("background-failure"));
  auto failure = events_->named("background-failure")[0];
  EXPECT_EQ(failure["source"], "webhooks");
  // With no webhook read there is no webhook id to give, so the failure carries the name of the
  // event.
  EXPECT_EQ(failure["id"], "lead.created");
  EXPECT_EQ(failure["error"], "Store error: no such table: webhooks");
  EXPECT_NE(log.all().find("no such table: webhooks"), std::string::npos) << log.all();
  EXPECT_EQ(events_->count("webhook-delivery"), 0u);
}

}  // namespace
}  // namespace orlo::testing

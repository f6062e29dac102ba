// The local listener through real sockets: start, stop and status; what each request gets;
// an accepted call's row, event and automation event; slow and surplus clients.
#include <chrono>
#include <cstdio>
#include <thread>

#include "automations/state.hpp"
#include "support/http_server.hpp"
#include "support/time_scale.hpp"
#include "webhooks/raw_client.hpp"
#include "webhooks/webhook_fixture.hpp"

namespace orlo::testing {
namespace {

// Adds what the socket tests share to the webhook fixture: starting the listener, building raw
// requests, checking the frame headers of an answer and reading the automation queue. The requests
// are plain text so that a test can send malformed ones, which an HTTP client would refuse to
// build.
class WebhookListener : public WebhookTest {
 protected:
  // Starts on a port the system picks and answers it.
  int start() {
    // The start command answers null, so the chosen port has to come from the status.
    EXPECT_EQ(ok("webhook_start_listener", {{"port", 0}}), nullptr);
    return ok("webhook_listener_status")["port"].get<int>();
  }
  // The headers go in as they are, so each must be a full line with its own \r\n. The length
  // counts the bytes of the body, which keeps it right for text that is not valid UTF-8.
  static std::string post(const std::string& path, const std::string& headers, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  // Both frame refusals, in the head of the answer: no page may show it in a frame.
  static bool refuses_framing(const std::string& answer) {
    // The + 2 keeps the line end of the last header, so that one can be matched like the others.
    // Without a blank line, find() gives npos and npos + 2 wraps round to 1: the head is then one
    // character and the check fails, as it should for a broken answer.
    const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
    return head.find("\r\nX-Frame-Options: DENY\r\n") != std::string::npos &&
           head.find("\r\nContent-Security-Policy: frame-ancestors 'none'\r\n") != std::string::npos;
  }
  std::vector<automations::AutomationEvent> queued() {
    // The queue is copied while the lock is held, because the temporary guard lives until the
    // return value is made. Callers can look through the copy at leisure.
    return *app_->state<automations::AutomationEngineState>().events.lock();
  }
};

TEST_F(WebhookListener, StartsStopsAndReportsThePortInUse) {
  // A stopped listener reports port 0, so the port means something only while running is true.
  EXPECT_EQ(ok("webhook_listener_status").dump(), R"({"port":0,"running":false})");
  const int port = start();
  EXPECT_GT(port, 0) << "the port the system picked, not 0";
  EXPECT_EQ(events_->named("webhook-listener-status"), std::vector<json>{json({{"running", true}, {"port", port}})});
  // A second start is refused before its port matters: both a system-picked port and the one in
  // use get the same message.
  EXPECT_EQ(error("webhook_start_listener", {{"port", 0}}), "Listener already running");
  EXPECT_EQ(error("webhook_start_listener", {{"port", port}}), "Listener already running");
  EXPECT_TRUE(RawClient(port).connected());

  EXPECT_EQ(ok("webhook_stop_listener"), nullptr);
  // The second status event is the one for the stop; the first came from the start.
  ASSERT_TRUE(events_->wait_for("webhook-listener-status", 2));
  EXPECT_EQ(events_->named("webhook-listener-status")[1], json({{"running", false}, {"port", 0}}));
  EXPECT_EQ(ok("webhook_listener_status").dump(), R"({"port":0,"running":false})");
  EXPECT_FALSE(RawClient(port).connected());
  // Stopping a stopped listener succeeds and is silent, which the event count at the end confirms.
  ok("webhook_stop_listener");
  ok("webhook_stop_listener");

  EXPECT_EQ(ok("webhook_start_listener", {{"port", port}}), nullptr) << "the port is free again";
  // Gives a stray event time to turn up. The three expected ones are the start, the first stop and
  // the restart; two more would mean the extra stops had emitted something.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(events_->count("webhook-listener-status"), 3u) << "stops while stopped emit nothing";
}

TEST_F(WebhookListener, BusyPortFailsTheStartAndLeavesItStopped) {
  HttpServer other([](const HttpRequest&) { return HttpResponse{}; });
  EXPECT_EQ(error("webhook_start_listener", {{"port", other.port()}}),
            "Failed to bind port " + std::to_string(other.port()) + ": Address already in use");
  // A failed bind must leave no trace: the status stays as before the call and no event claims a
  // change.
  EXPECT_EQ(ok("webhook_listener_status").dump(), R"({"port":0,"running":false})");
  EXPECT_EQ(events_->count("webhook-listener-status"), 0u);
}

TEST_F(WebhookListener, StartsAtTheSameMomentCannotBothSucceed) {
  std::vector<std::shared_ptr<RecordedReply>> replies;
  for (int i = 0; i < 8; ++i) {
    replies.push_back(std::make_shared<RecordedReply>());
    // Each call asks for port 0, so no two can clash over a port. The refusal of seven of them has
    // to come from the listener's own state, not from the bind.
    auto inv = make_invocation("webhook_start_listener", {{"port", 0}}, replies.back(), app_);
    core::invoke_handler(inv);
  }
  int started = 0;
  for (auto& r : replies) {
    // The replies arrive in no fixed order, and the result may be read only after the wait.
    ASSERT_TRUE(r->wait());
    // The result is a bool, so this adds 1 for a start that succeeded and 0 for one that was
    // refused.
    started += *r->ok;
    if (!*r->ok) {
      EXPECT_EQ(r->value, "Listener already running");
    }
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(events_->count("webhook-listener-status"), 1u);
}

// A stop that closes the listener before its start has begun accepting: the start's end of the
// listener must not wait for the lock that the start itself holds.
TEST_F(WebhookListener, StopsDuringStartsLeaveEveryCallAnswered) {
  // Whether the stop falls inside the start depends on timing, so the pair is run many times to
  // meet the overlap.
  for (int round = 0; round < 200; ++round) {
    auto started = std::make_shared<RecordedReply>();
    auto stopped = std::make_shared<RecordedReply>();
    auto start_inv = make_invocation("webhook_start_listener", {{"port", 0}}, started, app_);
    auto stop_inv = make_invocation("webhook_stop_listener", json::object(), stopped, app_);
    // Both commands are under way before either is waited for. A deadlock between them would show
    // as a reply that does not come within the limit.
    core::invoke_handler(start_inv);
    core::invoke_handler(stop_inv);
    ASSERT_TRUE(started->wait(5000 * kTimeScale)) << "round " << round;
    ASSERT_TRUE(stopped->wait(5000 * kTimeScale)) << "round " << round;
    // If the first stop ran before its start, it found nothing to stop and the listener is now
    // running. This one ends it, so every round begins from the same state.
    ok("webhook_stop_listener");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5) * kTimeScale;
    // The status may lag a little behind the stop's answer, so it is polled until the deadline
    // instead of being read once.
    while (ok("webhook_listener_status")["running"].get<bool>() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(ok("webhook_listener_status")["running"].get<bool>()) << "round " << round;
  }
}

TEST_F(WebhookListener, EachRequestGetsItsAnswer) {
  const int port = start();
  // At this point the list holds one webhook, so entry 0 is the one just created. The secret has
  // to be read before the next create().
  const std::string in = create("incoming")["id"], secret = ok("webhook_list")[0]["secret"];
  const std::string off = create("incoming")["id"];
  ok("webhook_toggle", {{"id", off}});
  const std::string out = create("outgoing", "http://127.0.0.1:9")["id"];
  const std::string open = create("incoming")["id"];
  // The secret is cleared in the table itself. A call to this webhook without a secret must still
  // get 401: two missing secrets do not count as a match.
  exec("UPDATE webhooks SET secret = '' WHERE id = '" + open + "'");
  const std::string good = "X-Webhook-Secret: " + secret + "\r\n";

  struct Case {
    std::string name, request, status;
  };
  // Most rows change one thing in a request that would otherwise pass, so the status shows which
  // check caught it. Slashes and a repeated prefix around the id are dropped, but a query is not
  // and makes the id unknown. Of several secret headers the last one counts, whichever of the two
  // names it has. The length 1048577 is one byte more than 1024 * 1024.
  const std::vector<Case> cases = {
      {"preflight", "OPTIONS /anything HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 200 OK"},
      {"method alone", "OPTIONS\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
      {"GET", "GET /webhook/" + in + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
      {"lower-case post", "post /webhook/" + in + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed"},
      {"other path", post("/hooks/" + in, good, "{}"), "HTTP/1.1 404 Not Found"},
      {"empty id", post("/webhook/", good, "{}"), "HTTP/1.1 404 Not Found"},
      {"trailing slash", post("/webhook/" + in + "/", good, "{}"), "HTTP/1.1 200 OK"},
      {"prefix twice", post("/webhook//webhook/" + in, good, "{}"), "HTTP/1.1 200 OK"},
      {"query kept in the id", post("/webhook/" + in + "?x=1", good, "{}"), "HTTP/1.1 404 Not Found"},
      {"disabled", post("/webhook/" + off, good, "{}"), "HTTP/1.1 404 Not Found"},
      {"outgoing", post("/webhook/" + out, good, "{}"), "HTTP/1.1 404 Not Found"},
      {"no secret", post("/webhook/" + in, "", "{}"), "HTTP/1.1 401 Unauthorized"},
      {"wrong secret", post("/webhook/" + in, "X-Webhook-Secret: nope\r\n", "{}"), "HTTP/1.1 401 Unauthorized"},
      {"secret of another length", post("/webhook/" + in, "X-Webhook-Secret: " + secret + "0\r\n", "{}"),
       "HTTP/1.1 401 Unauthorized"},
      {"lower-case name, blanks", post("/webhook/" + in, "x-webhook-secret:   " + secret + "  \r\n", "{}"),
       "HTTP/1.1 200 OK"},
      {"bearer", post("/webhook/" + in, "authorization: bearer " + secret + "\r\n", "{}"), "HTTP/1.1 200 OK"},
      {"BEARER", post("/webhook/" + in, "AUTHORIZATION: BEARER " + secret + "\r\n", "{}"), "HTTP/1.1 200 OK"},
      {"basic", post("/webhook/" + in, "Authorization: Basic " + secret + "\r\n", "{}"), "HTTP/1.1 401 Unauthorized"},
      {"last secret wins",
       post("/webhook/" + in, "X-Webhook-Secret: no\r\nAuthorization: Bearer " + secret + "\r\n", "{}"),
       "HTTP/1.1 200 OK"},
      {"last secret wins, wrong", post("/webhook/" + in, good + "Authorization: Bearer no\r\n", "{}"),
       "HTTP/1.1 401 Unauthorized"},
      // A blank before the colon (RFC 9112) or no colon at all: the head is refused, whatever field.
      {"blank before colon", post("/webhook/" + in, good + "X-Webhook-Secret : " + secret + "\r\n", "{}"),
       "HTTP/1.1 400 Bad Request"},
      {"chunked, blank before colon",
       "POST /webhook/" + in + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding : chunked\r\n" + good +
           "\r\n2\r\n{}\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"length, tab before colon", post("/webhook/" + in, good + "Content-Length\t: 9\r\n", "{}"),
       "HTTP/1.1 400 Bad Request"},
      {"no colon", post("/webhook/" + in, good + "X-Note\r\n", "{}"), "HTTP/1.1 400 Bad Request"},
      {"webhook without a secret", post("/webhook/" + open, "", "{}"), "HTTP/1.1 401 Unauthorized"},
      {"foreign host",
       "POST /webhook/" + in + " HTTP/1.1\r\nHost: evil.example\r\n" + good + "Content-Length: 0\r\n\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"no host", "POST /webhook/" + in + " HTTP/1.1\r\n" + good + "Content-Length: 0\r\n\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"localhost with port",
       "POST /webhook/" + in + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n" + good +
           "Content-Length: 0\r\n\r\n",
       "HTTP/1.1 200 OK"},
      {"chunked",
       "POST /webhook/" + in + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n" + good +
           "\r\n2\r\n{}\r\n0\r\n\r\n",
       "HTTP/1.1 411 Length Required"},
      {"too large",
       "POST /webhook/" + in + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + good + "Content-Length: 1048577\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
      {"bad length", "POST /webhook/" + in + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + good + "Content-Length: 1x\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"head too long", post("/webhook/" + in, "X-Pad: " + std::string(70'000, 'p') + "\r\n" + good, "{}"),
       "HTTP/1.1 413 Payload Too Large"},
  };
  int accepted = 0;
  for (const auto& c : cases) {
    const std::string answer = roundtrip(port, c.request);
    // The answer is printed with the case, since the status line alone rarely explains a mismatch.
    EXPECT_EQ(status_line(answer), c.status) << c.name << "\n" << answer;
    // A page may read the preflight and the JSON answers; the secret check still holds for it.
    const bool for_pages =
        c.name == "preflight" || answer.find("\r\nContent-Type: application/json\r\n") != std::string::npos;
    // Checked in both directions: the header must be there for the preflight and the JSON answers,
    // and must be absent from the others, such as the bare 404 or 405.
    EXPECT_EQ(answer.find("\r\nAccess-Control-Allow-Origin: *\r\n") != std::string::npos, for_pages) << c.name;
    EXPECT_TRUE(refuses_framing(answer)) << c.name << "\n" << answer;
    // Counts the calls that went through, seven in this table. The preflight also gets 200 but
    // delivers nothing, so it is left out.
    accepted += c.status == "HTTP/1.1 200 OK" && c.name != "preflight";
  }
  // A refused request must leave neither an event nor a row, so both totals have to equal the
  // accepted calls.
  EXPECT_EQ(events_->count("webhook-received"), static_cast<std::size_t>(accepted));
  EXPECT_EQ(deliveries(in).size(), static_cast<std::size_t>(accepted));

  // From here on whole answers are compared, which fixes the order of the headers and rules out
  // extra ones.
  EXPECT_EQ(roundtrip(port, "OPTIONS /webhook/" + in + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: POST, OPTIONS\r\n"
            "Access-Control-Allow-Headers: Content-Type, X-Webhook-Secret, Authorization\r\n"
            "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"
            "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(roundtrip(port, post("/webhook/" + in, "", "{}")),
            "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
            "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"
            "Content-Length: 24\r\n\r\n{\"error\":\"unauthorized\"}");
  // The secret sent here belongs to another webhook, yet the answer is 404 and not 401: a disabled
  // webhook is treated as not found before the secret is looked at.
  EXPECT_EQ(roundtrip(port, post("/webhook/" + off, good, "{}")),
            "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
            "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"
            "Content-Length: 29\r\n\r\n{\"error\":\"webhook not found\"}");
  // A path outside the webhook prefix gets a bare 404, with no JSON and no header that lets a page
  // read it.
  EXPECT_EQ(roundtrip(port, post("/nowhere", "", "")),
            "HTTP/1.1 404 Not Found\r\nX-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"
            "Content-Length: 0\r\n\r\n");
}

TEST_F(WebhookListener, AcceptedCallIsRecordedAnnouncedAndQueued) {
  const int port = start();
  auto hook = create("incoming", "", json::array(), json::object(), "Orders");
  const std::string id = hook["id"], good = "X-Webhook-Secret: " + hook["secret"].get<std::string>() + "\r\n";

  EXPECT_EQ(roundtrip(port, post("/webhook/" + id, good, R"({"a":1})")),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
            "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"
            "Content-Length: 21\r\n\r\n{\"status\":\"received\"}");
  // The row, the event and the queue are read with no wait once the answer is in, so the listener
  // has to finish all three before it answers.
  auto row = deliveries(id)[0];
  auto received = events_->named("webhook-received");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], json({{"webhook_id", id}, {"webhook_name", "Orders"}, {"delivery_id", row["id"]},
                               {"payload", {{"a", 1}}}}));
  EXPECT_EQ(row["event"], "incoming");
  EXPECT_EQ(row["direction"], "incoming");
  EXPECT_EQ(row["payload"], R"({"a":1})");
  EXPECT_EQ(row["status"], "success");
  EXPECT_EQ(row["status_code"], 200);
  EXPECT_EQ(row["attempts"], 1);
  // Null, unlike in an outgoing delivery, where even an empty answer is stored as a string.
  EXPECT_EQ(row["response_body"], nullptr);
  // The call is complete when it is logged, so both times are the same.
  EXPECT_EQ(row["created_at"], row["completed_at"]);
  auto q = queued();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].kind, "webhook_received");
  // The prefix marks the id as that of a webhook in a field that holds plain text.
  EXPECT_EQ(q[0].product, "webhook:" + id);
  EXPECT_EQ(q[0].details, json({{"a", 1}}));

  struct Case {
    std::string name, body;
    json payload;
  };
  const std::string large(70'000, 'x');
  // A body that does not parse as JSON is wrapped as {"raw": text}. A byte that is not UTF-8
  // becomes the replacement character, so the single byte E9 turns into the three bytes EF BF BD.
  const std::vector<Case> cases = {
      {"plain text", "hello there", {{"raw", "hello there"}}},
      {"empty", "", {{"raw", ""}}},
      {"blank line inside", "a\r\n\r\nb", {{"raw", "a\r\n\r\nb"}}},
      {"not UTF-8", "caf\xE9", {{"raw", "caf\xEF\xBF\xBD"}}},
      // JSON but for one fault: each is carried as the raw text, none as a repaired object.
      {"JSON, not UTF-8", "{\"a\":\"caf\xE9\"}", {{"raw", "{\"a\":\"caf\xEF\xBF\xBD\"}"}}},
      {"JSON, lone surrogate", R"({"a":"\ud800"})", {{"raw", R"({"a":"\ud800"})"}}},
      {"JSON, number out of range", R"({"n":1e999999})", {{"raw", R"({"n":1e999999})"}}},
      {"larger than one read", large, {{"raw", large}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_line(roundtrip(port, post("/webhook/" + id, good, c.body))), "HTTP/1.1 200 OK") << c.name;
    // Events are kept oldest first and the log is listed newest first, so back() here and index 0
    // below belong to the same call.
    EXPECT_EQ(events_->named("webhook-received").back()["payload"], c.payload) << c.name;
    // The row holds the bare text; the "raw" wrapper is for the event.
    EXPECT_EQ(deliveries(id)[0]["payload"], c.payload["raw"]) << c.name;
  }
  EXPECT_NE(deliveries(id)[0]["id"], deliveries(id)[1]["id"]);
}

TEST_F(WebhookListener, RequestSentInPiecesIsReadWhole) {
  const int port = start();
  auto hook = create("incoming");
  const std::string request =
      post("/webhook/" + hook["id"].get<std::string>(), "X-Webhook-Secret: " + hook["secret"].get<std::string>() + "\r\n",
           R"({"items":[1,2,3]})");
  RawClient c(port);
  // Pieces of seven bytes cut through header names, line ends and the blank line wherever they
  // fall. The pause makes it likely that they arrive in separate reads, so the listener has to
  // join them. The last piece may be shorter, which substr() allows.
  for (std::size_t i = 0; i < request.size(); i += 7) {
    c.send(request.substr(i, 7));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(status_line(c.read_all()), "HTTP/1.1 200 OK");
  EXPECT_EQ(events_->named("webhook-received").at(0)["payload"], json({{"items", {1, 2, 3}}}));
}

TEST_F(WebhookListener, CallWhoseRowCannotBeWrittenIsNotReportedAsReceived) {
  const int port = start();
  auto hook = create("incoming");
  // The webhook itself can still be found and its secret checked, so the call gets as far as
  // writing its row and fails there.
  exec("DROP TABLE webhook_deliveries");
  const std::string answer =
      roundtrip(port, post("/webhook/" + hook["id"].get<std::string>(),
                          "X-Webhook-Secret: " + hook["secret"].get<std::string>() + "\r\n", "{}"));
  // The sender learns that the call was not taken. Answering 200 would lose it without a trace, as
  // there is no row, event or queued automation.
  EXPECT_EQ(status_line(answer), "HTTP/1.1 500 Internal Server Error");
  EXPECT_TRUE(refuses_framing(answer)) << answer;
  EXPECT_EQ(events_->count("webhook-received"), 0u);
  EXPECT_TRUE(queued().empty());
}

TEST_F(WebhookListener, CurlDeliversACall) {
  const int port = start();
  auto hook = create("incoming");
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/webhook/" + hook["id"].get<std::string>();
  // Runs a shell command and returns what it prints. If the pipe cannot be opened the result is
  // empty, so the comparison fails instead of the test crashing. The curl program has to be on the
  // path.
  auto run = [](const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[512];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    if (p) ::pclose(p);
    return out;
  };
  // The single quotes keep the shell from touching the JSON and the header values.
  EXPECT_EQ(run("curl -s -H 'Content-Type: application/json' -H 'X-Webhook-Secret: " +
                hook["secret"].get<std::string>() + "' --data-binary '{\"via\":\"curl\"}' " + url),
            R"({"status":"received"})");
  // The body is thrown away and the status code printed in its place, so the output is just the
  // number.
  EXPECT_EQ(run("curl -s -o /dev/null -w '%{http_code}' -H 'Authorization: Bearer wrong' --data-binary '{}' " + url),
            "401");
  EXPECT_EQ(run("curl -s -o /dev/null -w '%{http_code}' -X OPTIONS " + url), "200");
  // Of the three runs only the first delivers; the refused call and the preflight leave no event.
  ASSERT_EQ(events_->count("webhook-received"), 1u);
  EXPECT_EQ(events_->named("webhook-received")[0]["payload"], json({{"via", "curl"}}));
}

TEST_F(WebhookListener, SlowAndSurplusClientsDoNotHoldUpOthers) {
  // Both limits are set before the start, so they hold from the first connection on. The time
  // scale stretches the time-out along with the bounds measured below.
  build_config().webhook_listener_read_timeout = std::chrono::milliseconds(1500 * kTimeScale);
  build_config().webhook_listener_max_connections = 3;
  const int port = start();
  auto hook = create("incoming");
  const std::string request = post("/webhook/" + hook["id"].get<std::string>(),
                                   "X-Webhook-Secret: " + hook["secret"].get<std::string>() + "\r\n", "{}");

  // A client that sends one byte now and then, and one that sends nothing.
  RawClient slow(port), idle(port);
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    // The request has more than 80 bytes even without its id and secret, so at 50 ms a byte it
    // would take over 4 seconds. It is still incomplete while the other clients are served.
    for (std::size_t i = 0; i < request.size() && !done; ++i) {
      // A failed send means that the listener has closed the connection, so there is no point in
      // going on.
      if (!slow.send(request.substr(i, 1))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(status_line(roundtrip(port, request)), "HTTP/1.1 200 OK");
  // The bound of 1000 ms is below the read time-out of 1500 ms. A listener that handled one client
  // at a time would first have to sit out the slow or the idle one and would miss it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000 * kTimeScale));

  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the finished connection is released
  {
    // At the cap (the slow, the idle and this one) a connection still waiting for its request
    // head gives way, oldest first: the genuine request is served, not turned away.
    RawClient third(port);
    // Lets the listener take in the third connection, so that the next one really finds all three
    // places filled.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(status_line(roundtrip(port, request)), "HTTP/1.1 200 OK");
  }
  // An empty result means the connection was closed without even an error answer.
  EXPECT_EQ(slow.read_all(), "") << "cut at the read time-out without an answer";
  EXPECT_EQ(idle.read_all(), "");
  done = true;
  // The thread uses slow, request and done by reference, so it has to end before they go out of
  // scope. Destroying a thread that was not joined would also end the program.
  trickle.join();
  {
    // Places held by requests whose heads arrived (their bodies still coming) are not taken
    // away: with all three so held, the next is turned away.
    const std::string head = request.substr(0, request.find("\r\n\r\n") + 4);
    RawClient a(port), b(port), c(port);
    for (RawClient* r : {&a, &b, &c}) ASSERT_TRUE(r->send(head));
    // Time for the listener to read all three heads. Before that they would count as waiting for a
    // head and one of them would give way.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string busy = roundtrip(port, request);
    EXPECT_EQ(status_line(busy), "HTTP/1.1 503 Service Unavailable");
    EXPECT_TRUE(refuses_framing(busy)) << busy;
  }
  // The three clients closed at the end of the block; the pause lets the listener notice and free
  // their places.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(status_line(roundtrip(port, request)), "HTTP/1.1 200 OK") << "room again once they are gone";
  // Three calls were answered with 200: the one beside the slow client, the one at the cap and the
  // last one. The one that got 503 does not count.
  EXPECT_EQ(events_->count("webhook-received"), 3u);
}

TEST_F(WebhookListener, HeldBodiesThatWillNotBeTakenDoNotStopTheRightSender) {
  build_config().webhook_listener_max_connections = 8;
  const int port = start();
  auto hook = create("incoming");
  const std::string path = "/webhook/" + hook["id"].get<std::string>();
  const std::string request = post(path, "X-Webhook-Secret: " + hook["secret"].get<std::string>() + "\r\n", "{}");
  // Announces a body of 1048576 bytes that is not going to arrive in full, so a listener that
  // waited for it before answering would keep the place occupied.
  auto held_head = [](const std::string& target, const std::string& headers) {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "Content-Length: 1048576\r\n\r\n";
  };
  struct Case {
    std::string name, head, status;
  };
  // Each of these can be refused from the head alone, by the id or by the secret.
  const std::vector<Case> cases = {
      {"no secret", held_head(path, ""), "HTTP/1.1 401 Unauthorized"},
      {"a wrong secret", held_head(path, "X-Webhook-Secret: not-the-secret\r\n"), "HTTP/1.1 401 Unauthorized"},
      {"an unknown id", held_head("/webhook/nobody", ""), "HTTP/1.1 404 Not Found"},
  };
  // Three times as many as there are places, each announcing a large body and then sending a
  // byte now and then: each is answered once its head is in, and gives way to the next.
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 24; ++i) {
    // The index runs through the three kinds in turn, so 24 connections give eight of each.
    const Case& c = cases[static_cast<std::size_t>(i) % cases.size()];
    held.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(held.back()->send(c.head)) << c.name;
    // Only the head of the answer is read and the client stays open, as a sender would that
    // ignores the refusal and keeps on sending.
    EXPECT_EQ(status_line(held.back()->read_head()), c.status) << c.name << ", before any of its body";
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    while (!done) {
      // The result is ignored on purpose: the listener may have closed some of these connections
      // already, and the others should go on.
      for (auto& h : held) h->send("x");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  int served = 0;
  // The calls run one after another, and each needs a place while the 24 refused senders are still
  // busy. A single 503 or cut connection lowers the count.
  for (int i = 0; i < 20; ++i) served += status_line(roundtrip(port, request)) == "HTTP/1.1 200 OK";
  // The flag is set and the thread joined before the results are checked, since the thread still
  // uses the held clients.
  done = true;
  trickle.join();
  EXPECT_EQ(served, 20);
  EXPECT_EQ(events_->count("webhook-received"), 20u);
}

TEST_F(WebhookListener, IdleConnectionsAtTheCapGiveWayToRequests) {
  build_config().webhook_listener_max_connections = 8;
  const int port = start();
  auto hook = create("incoming");
  const std::string request = post("/webhook/" + hook["id"].get<std::string>(),
                                   "X-Webhook-Secret: " + hook["secret"].get<std::string>() + "\r\n", "{}");
  // A flood of connections that never send a byte holds every place and more.
  std::vector<std::unique_ptr<RawClient>> flood;
  // That is four times the cap of 8, so idle connections also have to give way to one another
  // while the flood builds up.
  for (int i = 0; i < 32; ++i) flood.push_back(std::make_unique<RawClient>(port));
  // Lets the listener work through the flood first, so that the requests below meet a full house.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int served = 0;
  // None of the idle clients has sent a head, so each request may take the place of one. This
  // differs from the test with held heads, where the places were kept and the next caller got 503.
  for (int i = 0; i < 20; ++i) served += status_line(roundtrip(port, request)) == "HTTP/1.1 200 OK";
  EXPECT_EQ(served, 20);
  // The events match the answers: the idle connections added none of their own.
  EXPECT_EQ(events_->count("webhook-received"), 20u);
}

}  // namespace
}  // namespace orlo::testing

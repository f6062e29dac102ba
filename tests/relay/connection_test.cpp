// The relay connection loop against a real local WebSocket server: the address and its query,
// connection events, heartbeats, routing of incoming frames, sealed sending and receiving,
// reconnection with back-off, and the bounds on a peer that stalls.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>

#include "relay/envelope.hpp"
#include "relay/spawn.hpp"
#include "relay_fixture.hpp"
#include "support/http_server.hpp"
#include "webhooks/dispatch.hpp"
#include "webhooks/state.hpp"

namespace orlo::testing {
namespace {

using namespace std::chrono_literals;

// Whether each socket of this process connected to 127.0.0.1:`port` is close-on-exec.
std::vector<bool> close_on_exec_of_connections_to(int port) {
  std::vector<bool> out;
  // The entry names under /proc/self/fd are the process's open descriptor numbers. Files, pipes
  // and the listing's own directory handle appear there too; getpeername fails on those, so they
  // are passed over.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) continue;
    // Matching the peer's port picks the client end alone: the server's accepted socket lives in
    // this process as well, but its peer port is the client's own port, not `port`.
    if (ntohs(peer.sin_port) != port || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) continue;
    out.push_back((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
  }
  return out;
}

// Adds two helpers to the relay fixture: one builds incoming frames, the other sends a frame and
// returns once it has been handled. The second matters for frames that are dropped, since they
// raise no event a test could wait for.
class RelayConnection : public RelayTest {
 protected:
  // A frame from another device, as the relay passes it on.
  static std::string frame(const std::string& type, const json& payload) {
    // `ts` is a number here because a text in its place makes the whole frame invalid, as the test
    // of invalid frames shows.
    return json{{"type", type},
                {"payload", payload},
                {"source_device_id", "phone-1"},
                {"source_device_type", "mobile"},
                {"ts", 1.5}}
        .dump();
  }
  // Sends `text` and then a marker frame (sealed under `key` if given); when the marker's
  // event arrives, `text` was handled.
  void send_and_settle(const std::string& text, const std::optional<relay::PayloadKey>& key = std::nullopt) {
    // Counted before anything is sent, so markers from earlier calls are not mistaken for this
    // one. The method relies on the client handling frames in the order they arrive.
    const std::size_t marks = events_->count("relay-device-status");
    ASSERT_TRUE(server_.send(text));
    // Once a payload key is set a plain marker would be dropped and the wait would fail, so the
    // caller must pass the key in use. What is sealed is JSON text, hence the inner quotes around
    // the word.
    const json marker = key ? json(relay::seal_payload(*key, "\"marker\"").value()) : json("marker");
    ASSERT_TRUE(server_.send(frame("device.status", marker)));
    ASSERT_TRUE(events_->wait_for("relay-device-status", marks + 1));
  }
};

TEST_F(RelayConnection, ConnectsWithTokenAndDeviceIdAndReportsIt) {
  // The slash, ampersand and equals sign would change the query if sent raw; they must arrive as
  // %2F, %26 and %3D.
  connect("tok/with&odd=chars");
  const auto targets = server_.targets();
  ASSERT_EQ(targets.size(), 1u);
  // The fallback has six characters, so a missing identifier fails the length check on the next
  // line.
  const std::string device_id = db::get_setting(*app_, "device_id").value_or("<none>");
  EXPECT_EQ(device_id.size(), 36u);
  EXPECT_EQ(targets[0],
            "/ws/orlo/relay/?token=tok%2Fwith%26odd%3Dchars&device_id=" + device_id + "&device_type=desktop");
  EXPECT_EQ(events_->named("relay-status").at(0), json({{"connected", true}, {"device_id", device_id}}));
  auto [ok, status] = call("relay_status");
  ASSERT_TRUE(ok);
  EXPECT_EQ(status, json({{"connected", true}, {"device_id", device_id}, {"encrypted", false}}));
  // No child started meanwhile inherits the connection.
  EXPECT_EQ(close_on_exec_of_connections_to(server_.port()), std::vector<bool>{true});
}

TEST_F(RelayConnection, WaitsSilentlyForATokenThenConnectsAtOnce) {
  LogCapture log("relay");
  relay::spawn_relay(*app_);
  std::this_thread::sleep_for(200ms);  // four token waits
  EXPECT_TRUE(server_.targets().empty());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(events_->events().empty());
  // Stored only after the loop has started, so the loop can connect only if it looks for the token
  // again on each wait.
  ASSERT_TRUE(db::keystore_set("auth.access_token", "late"));
  EXPECT_TRUE(server_.wait_accepted(1));
}

TEST_F(RelayConnection, RoutesEveryFrameTypeToItsEvent) {
  connect();
  const json obj = {{"k", "v"}};
  struct Case {
    std::string type;
    json payload;
    std::string event;
    json expected;
  };
  // The payload's place differs by type. Commands and chat messages share one event and keep type
  // and source beside the payload, approvals and device status pass the payload bare, and jobs and
  // webhook events wrap it in a new object. An `event_type` that is not a string, such as 5, is
  // reported as "unknown".
  const Case cases[] = {
      {"command",
       obj,
       "relay-command",
       {{"type", "command"}, {"source_device_id", "phone-1"}, {"source_device_type", "mobile"}, {"payload", obj}}},
      {"chat.message",
       "hi",
       "relay-command",
       {{"type", "chat.message"},
        {"source_device_id", "phone-1"},
        {"source_device_type", "mobile"},
        {"payload", "hi"}}},
      {"approval.response", obj, "relay-approval", obj},
      {"approval.response", nullptr, "relay-approval", nullptr},
      {"job.submitted", obj, "relay-job", {{"action", "new"}, {"payload", obj}}},
      {"device.status", {{"online", true}}, "relay-device-status", {{"online", true}}},
      {"webhook.event",
       {{"event_type", "order.paid"}, {"data", obj}},
       "webhook-received",
       {{"event", "order.paid"}, {"payload", obj}, {"source", "relay"}}},
      {"webhook.event",
       {{"event_type", 5}, {"data", nullptr}},
       "webhook-received",
       {{"event", "unknown"}, {"payload", nullptr}, {"source", "relay"}}},
  };
  for (const auto& c : cases) {
    // Several cases raise the same event, so each one waits for one more than the count so far
    // instead of for the first.
    const std::size_t before = events_->count(c.event);
    ASSERT_TRUE(server_.send(frame(c.type, c.payload)));
    ASSERT_TRUE(events_->wait_for(c.event, before + 1)) << c.type;
    EXPECT_EQ(events_->named(c.event).back(), c.expected) << c.type;
  }
  // A frame without its optional members still names them, as null.
  ASSERT_TRUE(server_.send(R"({"type":"command","payload":1})"));
  // The table above already raised this event twice, for "command" and for "chat.message", so this
  // frame's event is the third.
  ASSERT_TRUE(events_->wait_for("relay-command", 3));
  EXPECT_EQ(
      events_->named("relay-command").back(),
      json({{"type", "command"}, {"source_device_id", nullptr}, {"source_device_type", nullptr}, {"payload", 1}}));
}

TEST_F(RelayConnection, SkipsAcknowledgementsUnknownTypesAndInvalidFramesAndStaysConnected) {
  LogCapture log("relay");
  connect();
  // Taken after connect(), so the event that reports the connection is already in the count.
  const std::size_t before = events_->events().size();
  // The first three are well formed but lead to no event; "Command" shows that types are
  // case-sensitive. The other five are invalid: no payload, a text as `ts`, `type` given twice, no
  // JSON at all, and an array left open.
  for (const std::string& text :
       {frame("heartbeat.ack", json::object()), frame("Command", 1), frame("other", 1),
        std::string(R"({"type":"command"})"), std::string(R"({"type":"command","payload":1,"ts":"x"})"),
        std::string(R"({"type":"command","payload":1,"type":"x"})"), std::string("not json"), std::string("[1,2")})
    ASSERT_TRUE(server_.send(text));
  // Frames are handled in order, so once this marker's event is there, the eight before it have
  // been dealt with and the counts below are final.
  ASSERT_TRUE(server_.send(frame("device.status", "marker")));
  ASSERT_TRUE(events_->wait_for("relay-device-status"));
  const auto events = events_->events();
  ASSERT_EQ(events.size(), before + 1);  // only the marker
  EXPECT_EQ(events.back().payload, "marker");
  std::size_t parse_failures = 0;
  // Each comparison adds 0 or 1. The five invalid frames must each give one warning, while the
  // acknowledgement and the two unknown types give none.
  for (const auto& line : log.lines()) parse_failures += line.starts_with("warning [relay] Failed to parse message: ");
  EXPECT_EQ(parse_failures, 5u) << log.all();
  EXPECT_EQ(server_.accepted(), 1u);
}

TEST_F(RelayConnection, SendsFramesAndHeartbeatsInTheClear) {
  build_config().relay_heartbeat_interval = 100ms;
  connect();
  ASSERT_TRUE(server_.wait_frames(2, 5s * kTimeScale));  // two heartbeats
  // The whole text is compared, so a heartbeat without a key must carry neither an `encrypted`
  // member nor a target.
  for (const auto& f : server_.frames()) EXPECT_EQ(f, R"({"payload":{},"type":"heartbeat"})");

  // The members are given out of order on purpose: the JSON library keeps object keys sorted, so
  // "a" comes before "b" and "c" before "d" in the text the server receives.
  auto [ok, answer] = call("relay_send", {{"msgType", "note"}, {"payload", {{"b", 1}, {"a", {{"d", 2}, {"c", 3}}}}}});
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(answer, nullptr);
  // An empty target is still a target and is sent as "", while a null one, in the next call,
  // counts as absent and leaves the member out.
  ASSERT_TRUE(call("relay_send", {{"msgType", "note"}, {"payload", nullptr}, {"targetDeviceId", ""}}).first);
  ASSERT_TRUE(call("relay_send", {{"msgType", "note"}, {"payload", "x"}, {"targetDeviceId", nullptr}}).first);
  std::vector<std::string> sent;
  ASSERT_TRUE(eventually([&] {
    // The condition runs repeatedly until it holds, so the list is rebuilt each time; otherwise
    // frames from an earlier pass would be counted again. Heartbeats keep arriving between the
    // notes and are filtered out.
    sent.clear();
    for (const auto& f : server_.frames())
      if (f.find("heartbeat") == std::string::npos) sent.push_back(f);
    return sent.size() == 3;
  }));
  EXPECT_EQ(sent[0], R"({"payload":{"a":{"c":3,"d":2},"b":1},"type":"note"})");
  EXPECT_EQ(sent[1], R"({"payload":null,"target_device_id":"","type":"note"})");
  EXPECT_EQ(sent[2], R"({"payload":"x","type":"note"})");
}

TEST_F(RelayConnection, SealsOutgoingPayloadsThatTheOtherDeviceOpensWithTheKey) {
  build_config().relay_heartbeat_interval = 100ms;
  connect();
  const relay::PayloadKey key = set_key();
  // Makes sure a heartbeat went out on this connection before the frames are examined. Those sent
  // before set_key() are plain, which is why the loops below must tell the two kinds apart.
  ASSERT_TRUE(server_.wait_frames(1, 5s * kTimeScale));
  ASSERT_TRUE(
      call("relay_send", {{"msgType", "note"}, {"payload", {{"z", "é"}, {"a", 1}}}, {"targetDeviceId", "p"}}).first);
  // Wait for the note and for a heartbeat sent after the key was set.
  ASSERT_TRUE(eventually([&] {
    // The note and the sealed heartbeat can arrive in either order, so both are looked for over
    // all frames received so far.
    bool note = false, sealed_heartbeat = false;
    for (const auto& f : server_.frames()) {
      note = note || f.find("\"note\"") != std::string::npos;
      sealed_heartbeat = sealed_heartbeat || (f.find("\"heartbeat\"") != std::string::npos &&
                                              f.find("\"encrypted\":true") != std::string::npos);
    }
    return note && sealed_heartbeat;
  }));
  bool heartbeat_seen = false;
  for (const auto& text : server_.frames()) {
    const json f = json::parse(text);
    if (!f.contains("encrypted")) continue;  // a heartbeat sent before the key was set
    EXPECT_EQ(f["encrypted"], true);
    ASSERT_TRUE(f["payload"].is_string());
    const auto plain = relay::open_payload(key, f["payload"].get<std::string>());
    ASSERT_TRUE(plain) << text;
    if (f["type"] == "heartbeat") {
      heartbeat_seen = true;
      EXPECT_EQ(*plain, "{}");
      // Base64 gives 40 characters for 28 to 30 bytes, so the two bytes of {} have grown by what
      // sealing adds to them.
      EXPECT_EQ(f["payload"].get<std::string>().size(), 40u);
    } else {
      // Sealing works on the payload's JSON text: its keys are sorted, and the accented letter
      // stays as UTF-8 instead of becoming an escape.
      EXPECT_EQ(*plain, R"({"a":1,"z":"é"})");
      EXPECT_EQ(f["target_device_id"], "p");
      // The four are type, payload, `encrypted` and the target; nothing else may travel in the
      // clear beside the sealed payload.
      EXPECT_EQ(f.size(), 4u);
    }
  }
  EXPECT_TRUE(heartbeat_seen);
}

TEST_F(RelayConnection, WithAKeyOnlyFramesSealedWithItAreRouted) {
  LogCapture log("relay");
  connect();
  const relay::PayloadKey key = set_key();
  const json job = {{"job_id", "j-1"}};
  const std::string sealed = relay::seal_payload(key, job.dump()).value();
  std::string tampered = base64_decode(sealed).value();
  // Flipping a single bit must be enough for opening to fail. The text is still valid base64 after
  // re-encoding, so the refusal comes from the sealing and not from the decoding.
  tampered[14] = static_cast<char>(tampered[14] ^ 0x01);
  relay::PayloadKey other = key;
  // Differs from the key in use in one byte only.
  other[5] ^= 0xFF;

  // Tampered, sealed under another key, plain text, or not a string: dropped, whatever the
  // frame's own `encrypted` member says.
  for (const std::string& text :
       {frame("job.submitted", base64_encode(tampered)),
        frame("job.submitted", relay::seal_payload(other, "{}").value()), frame("job.submitted", "plain words"),
        frame("job.submitted", job), json({{"type", "job.submitted"}, {"payload", job}, {"encrypted", true}}).dump()}) {
    ASSERT_TRUE(server_.send(text));
  }
  // The good frame goes last. When its marker has been handled, the five bad frames were handled
  // too, so a single job event proves that none of them got through.
  send_and_settle(frame("job.submitted", sealed), key);
  const auto jobs = events_->named("relay-job");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0], json({{"action", "new"}, {"payload", job}}));
  std::size_t dropped = 0;
  // One line is expected for each of the five bad frames, naming the frame's type; a frame dropped
  // without a log line would make the count fall short.
  for (const auto& line : log.lines())
    dropped += line.find("[relay] Dropped a job.submitted frame") != std::string::npos;
  EXPECT_EQ(dropped, 5u) << log.all();
}

TEST_F(RelayConnection, WebhookEventsReachOutgoingWebhooksAndWithAKeyOnlySealedOnes) {
  LogCapture log("relay");
  HttpServer receiver([](const HttpRequest&) { return HttpResponse{204, ""}; });
  app_->manage(std::make_shared<webhooks::WebhookState>());
  // Subscribed before connect(), so that no webhook event can come in before the outgoing side
  // listens.
  webhooks::subscribe_to_events(*app_);
  auto [made, hook] = call("webhook_create", {{"name", "orders"},
                                              {"direction", "outgoing"},
                                              {"url", receiver.origin() + "/hook"},
                                              {"events", {"order.paid"}},
                                              {"headers", json::object()}});
  ASSERT_TRUE(made) << hook;
  connect();
  // The number tells the three events apart, so a delivery or a gap can be traced to the frame it
  // came from.
  auto paid = [](int n) { return json{{"event_type", "order.paid"}, {"data", {{"n", n}}}}; };
  auto delivered = [&] {
    std::vector<std::string> out;
    // Joins the event name, taken from the request's header, with the body, which is only the
    // event's `data` and not the frame around it.
    for (const auto& r : receiver.requests()) out.push_back(r.headers.at("x-orlo-event") + " " + r.body);
    return out;
  };

  // No payload key, as after every start: a plain event goes to the page and out.
  send_and_settle(frame("webhook.event", paid(1)));
  EXPECT_EQ(events_->named("webhook-received").back(),
            json({{"event", "order.paid"}, {"payload", {{"n", 1}}}, {"source", "relay"}}));
  // The request to the receiver runs apart from the routing of the frame, so the settled marker
  // does not show that it was made; this event does.
  ASSERT_TRUE(events_->wait_for("webhook-delivery", 1));
  EXPECT_EQ(delivered(), std::vector<std::string>{R"(order.paid {"n":1})"});

  // With a key, a plain event is dropped whole; one sealed under the key goes out.
  const relay::PayloadKey key = set_key();
  ASSERT_TRUE(server_.send(frame("webhook.event", paid(2))));
  // The marker behind this frame is sealed with the same key, or it would be dropped like the
  // plain event before it.
  send_and_settle(frame("webhook.event", relay::seal_payload(key, paid(3).dump()).value()), key);
  // Events 1 and 3 make two; a third would mean that the plain event 2 had reached the page.
  ASSERT_EQ(events_->count("webhook-received"), 2u);
  EXPECT_EQ(events_->named("webhook-received").back()["payload"], json({{"n", 3}}));
  ASSERT_TRUE(events_->wait_for("webhook-delivery", 2));
  EXPECT_EQ(delivered(), (std::vector<std::string>{R"(order.paid {"n":1})", R"(order.paid {"n":3})"}));
  std::size_t dropped = 0;
  for (const auto& line : log.lines())
    dropped += line.find("[relay] Dropped a webhook.event frame") != std::string::npos;
  EXPECT_EQ(dropped, 1u) << log.all();
}

TEST_F(RelayConnection, ReconnectsAfterTheServerClosesOrDropsTheConnection) {
  connect();
  server_.close();
  ASSERT_TRUE(events_->wait_for("relay-status", 2));
  EXPECT_EQ(events_->named("relay-status")[1], json({{"connected", false}}));
  ASSERT_TRUE(server_.wait_accepted(2));
  // Waits until the client has reported the second connection, so that the next break hits an
  // established connection and the order of events stays fixed.
  ASSERT_TRUE(events_->wait_for("relay-status", 3));

  server_.drop();
  ASSERT_TRUE(server_.wait_accepted(3));
  // One event for the first connection and two for each break, a loss and a return, make 1 + 2 + 2
  // = 5.
  ASSERT_TRUE(events_->wait_for("relay-status", 5));
  std::vector<bool> connected;
  for (const auto& e : events_->named("relay-status")) connected.push_back(e["connected"].get<bool>());
  EXPECT_EQ(connected, (std::vector<bool>{true, false, true, false, true}));
}

TEST_F(RelayConnection, AfterTheConnectionEndsSendsFailAndTheHeartbeatStops) {
  build_config().relay_backoff = {1h};  // no reconnection during this test
  build_config().relay_heartbeat_interval = 50ms;
  connect();
  // Shows that heartbeats were running on this connection before it is closed.
  ASSERT_TRUE(server_.wait_frames(1, 5s * kTimeScale));
  server_.close();
  ASSERT_TRUE(events_->wait_for("relay-status", 2));
  // The flag and the slot were cleared before the event.
  EXPECT_FALSE(*state().connected.lock());
  EXPECT_FALSE(*state().sender.lock());
  auto [ok, answer] = call("relay_send", {{"msgType", "note"}, {"payload", 1}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(answer, "Relay not connected");
  EXPECT_EQ(call("relay_status").second["connected"], false);
}

TEST_F(RelayConnection, RefusedHandshakesBackOffAndRetry) {
  LogCapture log("relay");
  server_.refuse_with(401);
  ASSERT_TRUE(db::keystore_set("auth.access_token", "refused-token"));
  relay::spawn_relay(*app_);
  // Four requests are the first attempt and three retries, so the loop goes on after repeated
  // refusals.
  ASSERT_TRUE(server_.wait_requests(4, 5s * kTimeScale));
  // Zero ends the refusals, and the next retry is accepted without the loop being started again.
  server_.refuse_with(0);
  ASSERT_TRUE(server_.wait_accepted(1, 5s * kTimeScale));
  const std::string all = log.all();
  EXPECT_NE(all.find("warning [relay] Connection failed: "), std::string::npos) << all;
  // The waits are under a tenth of a second: said as they are, not as "0s".
  EXPECT_NE(all.find("info [relay] Reconnecting in 0.0"), std::string::npos) << all;
  EXPECT_EQ(all.find("Reconnecting in 0s"), std::string::npos) << all;
  // The address carries the token in its query, so an error message that quoted the address would
  // give it away.
  EXPECT_EQ(all.find("refused-token"), std::string::npos) << "the token reached the log";
  // No event for a failed attempt: the first one tells of the connection.
  ASSERT_TRUE(events_->wait_for("relay-status"));
  EXPECT_EQ(events_->named("relay-status").front()["connected"], true);
}

TEST_F(RelayConnection, PlainWsToAHostOffTheMachineIsNeverTried) {
  LogCapture log("relay");
  // An http base address leads to a plain ws one. Names under .invalid never resolve, so the exact
  // message expected below shows that the address was refused for itself and not because a lookup
  // failed.
  ASSERT_TRUE(db::set_setting(*app_, "api_base_url", "http://relay.invalid/api"));
  ASSERT_TRUE(db::keystore_set("auth.access_token", "secret-token"));
  relay::spawn_relay(*app_);
  // This line is logged after the failure that causes the wait, so the log read next already holds
  // the reason.
  ASSERT_TRUE(eventually([&] { return log.all().find("Reconnecting in") != std::string::npos; }));
  const std::string all = log.all();
  EXPECT_NE(all.find("[relay] Connection failed: refused: plain ws:// is only used for a loopback address"),
            std::string::npos)
      << all;
  EXPECT_EQ(all.find("secret-token"), std::string::npos);
}

TEST_F(RelayConnection, AFrameOverTheSizeBoundEndsTheConnection) {
  LogCapture log("relay");
  build_config().relay_max_frame_bytes = 1024;
  connect();
  // With the members around it, this frame comes to 999 bytes, just under the bound of 1024. The
  // next one, with 2000 characters, comes to 2099 and is over it.
  ASSERT_TRUE(server_.send(frame("command", std::string(900, 'x'))));
  ASSERT_TRUE(events_->wait_for("relay-command"));
  ASSERT_TRUE(server_.send(frame("command", std::string(2000, 'x'))));
  ASSERT_TRUE(events_->wait_for("relay-status", 2));
  EXPECT_EQ(events_->named("relay-status")[1], json({{"connected", false}}));
  EXPECT_EQ(events_->count("relay-command"), 1u);
  // A connection that breaks once open is logged as a WebSocket error, unlike an attempt that
  // never succeeded, which is logged as a failed connection.
  EXPECT_NE(log.all().find("warning [relay] WebSocket error: "), std::string::npos) << log.all();
}

TEST_F(RelayConnection, AFailedTlsHandshakeIsAFailedAttempt) {
  LogCapture log("relay");
  // An https base URL gives a wss address; the peer speaks no TLS.
  ASSERT_TRUE(db::set_setting(*app_, "api_base_url", "https://127.0.0.1:" + std::to_string(server_.port()) + "/api"));
  ASSERT_TRUE(db::keystore_set("auth.access_token", "tok"));
  relay::spawn_relay(*app_);
  ASSERT_TRUE(eventually([&] { return log.all().find("Reconnecting in") != std::string::npos; }));
  EXPECT_NE(log.all().find("warning [relay] Connection failed: "), std::string::npos) << log.all();
  EXPECT_EQ(server_.accepted(), 0u);
  // Neither event is raised: there was no connection to report, and so none to report as lost.
  EXPECT_TRUE(events_->named("relay-status").empty());
}

TEST_F(RelayConnection, OnlyOneLoopRunsHoweverOftenItIsStarted) {
  connect();
  // The loop is already running from connect(), so these calls must change nothing.
  for (int i = 0; i < 3; ++i) relay::spawn_relay(*app_);
  server_.close();
  ASSERT_TRUE(server_.wait_accepted(2));
  // Gives any surplus loop time to connect as well; without the pause the counts could be read
  // before it showed itself.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server_.accepted(), 2u);
  // Requests are counted besides accepted connections, so an extra attempt that did not succeed
  // would show too.
  EXPECT_EQ(server_.targets().size(), 2u);
}

TEST_F(RelayConnection, AStalledPeerIsLeftAfterTheConnectOrIdleTimeOut) {
  LogCapture log("relay");
  build_config().relay_connect_timeout = 150ms * kTimeScale;
  build_config().relay_idle_timeout = 200ms * kTimeScale;
  server_.hang_handshakes(true);
  ASSERT_TRUE(db::keystore_set("auth.access_token", "tok"));
  relay::spawn_relay(*app_);
  // The server leaves the first handshake unanswered, so a second request can come only after the
  // client gave up on the first and tried again.
  ASSERT_TRUE(server_.wait_requests(2, 5s * kTimeScale));
  EXPECT_NE(log.all().find("[relay] Connection failed: timed out"), std::string::npos) << log.all();

  // Accepted, but never read again: the client's pings go unanswered.
  server_.hang_handshakes(false);
  server_.stop_reading(true);
  ASSERT_TRUE(server_.wait_accepted(1, 5s * kTimeScale));
  // The first event reports the connection and the second its loss. The server does not close it,
  // so the loss comes from the client's idle limit.
  ASSERT_TRUE(events_->wait_for("relay-status", 2, 5s * kTimeScale));
  EXPECT_EQ(events_->named("relay-status")[1], json({{"connected", false}}));
  EXPECT_NE(log.all().find("warning [relay] WebSocket error: "), std::string::npos) << log.all();
}

}  // namespace
}  // namespace orlo::testing

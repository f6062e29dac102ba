// A hostile relay: frames nested too deep, not UTF-8, with an unreadable number, a payload
// nested too deep and a flood of garbage frames are each skipped or end the connection (which
// then comes back), never crash the loop, and the relay's commands keep answering meanwhile.
// Sealed frames sent again or sent back are refused, the warnings a flood causes are bounded, a
// relay that ends every connection at once is met with growing waits, a signed-out session
// keeps no relay, and a peer's text cannot forge a log line. (Malformed, cut and oversized
// frames and stalled peers are in connection_test.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

#include "account/session.hpp"
#include "core/log_output.hpp"
#include "events/hub.hpp"
#include "records/business.hpp"
#include "relay/envelope.hpp"
#include "relay/spawn.hpp"
#include "relay_fixture.hpp"
#include "shell/store.hpp"
#include "support/hostile_peer.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "util/log_tap.hpp"
#include "webhooks/dispatch.hpp"
#include "webhooks/state.hpp"

namespace orlo::testing {
namespace {

using namespace std::chrono_literals;

class RelayHostile : public RelayTest {
 protected:
  // The tests that read the relay's lines see them all; the bound has a suite of its own.
  void configure(BuildConfig& cfg) override { cfg.relay_warning_lines = 1000; }
  static std::string frame(const std::string& type, const json& payload) {
    return json{{"type", type}, {"payload", payload}, {"source_device_id", "phone-1"}}.dump();
  }
  // Sends a device.status marker (sealed under `key`) and waits for it: what came before it
  // has been handled.
  void settle(const relay::PayloadKey& key, std::chrono::milliseconds limit = 5s) {
    const std::size_t marks = events_->count("relay-device-status");
    ASSERT_TRUE(server_.send(frame("device.status", relay::seal_payload(key, "\"marker\"").value())));
    ASSERT_TRUE(events_->wait_for("relay-device-status", marks + 1, limit * kTimeScale));
  }
  // An outgoing webhook subscribed to every event, and what it received.
  std::vector<std::string> deliveries() {
    std::vector<std::string> out;
    for (const auto& r : receiver_.requests()) out.push_back(r.headers.at("x-orlo-event") + " " + r.body);
    return out;
  }
  void add_outgoing_webhook() {
    app_->manage(std::make_shared<webhooks::WebhookState>());
    webhooks::subscribe_to_events(*app_);
    auto [made, hook] = call("webhook_create", {{"name", "all"},
                                                {"direction", "outgoing"},
                                                {"url", receiver_.origin() + "/hook"},
                                                {"events", {"*"}},
                                                {"headers", json::object()}});
    ASSERT_TRUE(made) << hook;
  }
  HttpServer receiver_{[](const HttpRequest&) { return HttpResponse{204, ""}; }};
};

// A frame of the relay's largest size holding nothing but empty arrays: millions of values.
std::string frame_of_empty_arrays() {
  const std::size_t limit = build_config().relay_max_frame_bytes;
  const std::string head = R"({"payload":{"p":[)", tail = "[]]}}";
  std::string f = head;
  f.reserve(limit);
  while (f.size() + 3 + tail.size() <= limit) f += "[],";
  return f + tail;
}

// The most memory this process has held (KiB).
long peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

std::string frame_with_payload(const std::string& payload_text) {
  return R"({"type":"command","payload":)" + payload_text +
         R"(,"source_device_id":"phone-1","source_device_type":"mobile","ts":1.5})";
}

TEST_F(RelayHostile, HostileFramesAreSkippedOrEndTheConnectionAndTheRelayGoesOn) {
  struct Case {
    std::string name;
    std::vector<std::string> frames;
  };
  std::vector<std::string> flood(5000, "{\"type\":");
  const std::vector<Case> cases = {
      {"deeply nested frame", {deeply_nested()}},
      {"deeply nested payload", {frame_with_payload(deeply_nested(10'000) + std::string(10'000, ']'))}},
      {"not UTF-8", {frame_with_payload("\"\xff\xfe\xc0\"")}},
      {"unreadable number", {frame_with_payload("1e99999999"), frame_with_payload(std::string(100'000, '9'))}},
      {"flood of garbage", flood},
      {"16 MiB of empty arrays", {frame_of_empty_arrays()}},
  };
  ASSERT_TRUE(db::keystore_set("auth.access_token", "tok-1"));
  relay::spawn_relay(*app_);
  ASSERT_TRUE(server_.wait_accepted(1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t marks = events_->count("relay-command");
    const std::size_t connections = server_.accepted();
    for (const auto& f : c.frames)
      if (!server_.send(f)) break;  // the client may end the connection part way
    // The commands answer while the loop reads.
    auto [ok, status] = call("relay_status");
    EXPECT_TRUE(ok) << status;
    // The next good frame is taken, on this connection or the next one.
    const auto end = std::chrono::steady_clock::now() + 5s * kTimeScale;
    const std::string marker = frame_with_payload("\"marker\"");
    while (events_->count("relay-command") == marks && std::chrono::steady_clock::now() < end) {
      server_.wait_accepted(connections, 100ms);
      server_.send(marker);
      events_->wait_for("relay-command", marks + 1, 100ms);
    }
    ASSERT_GT(events_->count("relay-command"), marks) << "the relay stopped taking frames";
    EXPECT_EQ(events_->named("relay-command").back()["payload"], "marker");
  }
  // Each frame is refused by its count of values before a value is built: a few copies of the
  // largest frame's bytes at most. AddressSanitizer's allocator keeps freed blocks in quarantine
  // and pads each one (about 2 GB here); a value built from the 16 MiB frame would cost several
  // times that.
#if defined(__SANITIZE_ADDRESS__)
  const long mem_scale = 8;
#else
  const long mem_scale = kTimeScale > 1 ? 4 : 1;
#endif
  EXPECT_LT(peak_resident_kib(), 400 * 1024 * mem_scale);
}

// A payload that opens under the key but holds no JSON value within the bounds: the key is
// right, and the line says what is wrong, so that no user changes a correct key for it.
TEST_F(RelayHostile, ASealedPayloadThatIsNoJsonValueIsSaidAsSuch) {
  LogCapture log("relay");
  connect();
  const relay::PayloadKey key = set_key();
  for (const std::string& inside : {std::string("plain words"), std::string(200, '[') + std::string(200, ']')})
    ASSERT_TRUE(server_.send(frame("job.submitted", relay::seal_payload(key, inside).value())));
  settle(key);
  EXPECT_EQ(events_->count("relay-job"), 0u);
  std::size_t not_json = 0;
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("not sealed with the payload key"), std::string::npos) << line;
    not_json += line.find("[relay] Dropped a job.submitted frame: its sealed payload is not one JSON value") !=
                std::string::npos;
  }
  EXPECT_EQ(not_json, 2u) << log.all();
}

TEST_F(RelayHostile, SealedFramesSentAgainOrSentBackAreRefused) {
  LogCapture log("relay");
  add_outgoing_webhook();
  connect();
  const relay::PayloadKey key = set_key();
  const std::string paid =
      relay::seal_payload(key, json({{"event_type", "order.paid"}, {"data", {{"amount", 5}}}}).dump()).value();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(server_.send(frame("webhook.event", paid)));
  settle(key);
  EXPECT_EQ(events_->count("webhook-received"), 1u) << "a replayed frame was taken";

  // This device's own sealed frame, sent back under the types that the page and the webhooks act on.
  ASSERT_TRUE(call("relay_send",
                   {{"msgType", "note"}, {"payload", {{"event_type", "reflected.evt"}, {"data", {{"amount", 999}}}}}})
                  .first);
  ASSERT_TRUE(server_.wait_frames(1));
  const json own = json::parse(server_.frames().back());
  ASSERT_EQ(own["encrypted"], true);
  for (const std::string type : {"webhook.event", "approval.response", "command"})
    ASSERT_TRUE(server_.send(frame(type, own["payload"])));
  settle(key);
  EXPECT_EQ(events_->count("webhook-received"), 1u);
  EXPECT_EQ(events_->count("relay-approval"), 0u);
  EXPECT_EQ(events_->count("relay-command"), 0u);
  ASSERT_TRUE(events_->wait_for("webhook-delivery", 1));
  EXPECT_EQ(deliveries(), std::vector<std::string>{R"(order.paid {"amount":5})"});

  // Under a new key the sets start empty: its first frame is taken.
  relay::PayloadKey other = key;
  other[0] ^= 0x5A;
  ASSERT_TRUE(
      call("relay_set_encryption_key", {{"keyB64", base64_encode(std::string(other.begin(), other.end()))}}).first);
  ASSERT_TRUE(server_.send(frame("approval.response", relay::seal_payload(other, "{\"ok\":true}").value())));
  settle(other);
  EXPECT_EQ(events_->count("relay-approval"), 1u);
  const std::string all = log.all();
  EXPECT_NE(all.find("[relay] Dropped a webhook.event frame: its sealed payload was already taken"), std::string::npos)
      << all;
  EXPECT_NE(all.find("[relay] Dropped a approval.response frame: its sealed payload was sent by this device"),
            std::string::npos)
      << all;
}

// The ledger is not a window: a relay that recorded more frames than any window holds, and
// sends them all again, before and after a restart, has none taken twice; this device's own
// payloads and heartbeats are refused however old they are.
TEST_F(RelayHostile, ASealedPayloadIsTakenOnceHoweverManyFramesComeBetweenAndAcrossARestart) {
  build_config().relay_heartbeat_interval = 20ms * kTimeScale;
  build_config().relay_backoff = {1h};  // the loop of the first run does not come back
  // A pass of thousands of frames, each committed on its own, keeps the relay's reader busy for
  // seconds on a loaded machine: the idle bound is the program's own, not the short one of the
  // other cases.
  build_config().relay_idle_timeout = 60s * kTimeScale;
  connect();
  const relay::PayloadKey key = set_key();
  ASSERT_TRUE(call("relay_send", {{"msgType", "note"}, {"payload", {{"mine", 1}}}}).first);
  // The note and a sealed heartbeat, whichever the relay's writer sent first.
  ASSERT_TRUE(eventually([&] {
    const auto sent = server_.frames();
    const auto sealed = std::count_if(sent.begin(), sent.end(), [](const std::string& f) {
      return json::parse(f).value("encrypted", false);
    });
    return sealed >= 2 && std::any_of(sent.begin(), sent.end(), [](const std::string& f) {
             const json sent = json::parse(f);
             return sent["type"] == "heartbeat" && sent.value("encrypted", false);
           });
  }));
  std::vector<std::string> own;  // what this device sealed: its note and heartbeats
  for (const auto& f : server_.frames()) {
    const json sent = json::parse(f);
    if (sent.value("encrypted", false)) own.push_back(frame("command", sent["payload"]));
  }
  ASSERT_GE(own.size(), 2u);
  constexpr int kRecorded = 4'200;
  std::vector<std::string> recorded;
  for (int i = 0; i < kRecorded; ++i)
    recorded.push_back(frame("command", relay::seal_payload(key, json({{"n", i}}).dump()).value()));
  const auto send_all = [&](const std::vector<std::string>& frames) {
    for (const auto& f : frames) ASSERT_TRUE(server_.send(f));
  };
  // Each frame taken is committed to the cache file on its own (a few milliseconds on a disk):
  // the first pass takes some seconds.
  send_all(recorded);
  settle(key, 120s);
  ASSERT_EQ(events_->count("relay-command"), static_cast<std::size_t>(kRecorded));
  send_all(own);
  send_all(recorded);
  settle(key);
  EXPECT_EQ(events_->count("relay-command"), static_cast<std::size_t>(kRecorded)) << "a frame was taken twice";

  // After a restart with the same key, none of them is taken either.
  server_.close();
  ASSERT_TRUE(release_app(app_));
  open_app();
  connect();
  set_key();
  send_all(own);
  send_all(recorded);
  settle(key);
  EXPECT_EQ(events_->count("relay-command"), 0u) << "a frame taken before the restart was taken again";
}

class RelayFlood : public RelayHostile {
  void configure(BuildConfig& cfg) override {
    cfg.relay_warning_lines = 3;
    cfg.relay_warning_interval = 1s * kTimeScale;  // longer than a case's flood takes to send
  }
};

// Lines that frames cause, warnings and info alike, share one bound; the count of the lines
// held back is written when their interval ends, though nothing else comes and the connection
// stays. A peer's long text is quoted short.
TEST_F(RelayFlood, FramesWriteAFewLinesPerIntervalAndTheCountOfTheRestOnTime) {
  struct Case {
    std::string name;
    bool with_key;
    std::vector<std::string> frames;
  };
  std::vector<std::string> bad(500, "{\"type\":");
  std::vector<std::string> unsealed(400, frame("command", "unsealed"));
  unsealed.insert(unsealed.end(), 100, "{\"type\":");
  std::vector<std::string> events;
  for (int i = 0; i < 500; ++i) events.push_back(frame("webhook.event", {{"event_type", "order.paid"}}));
  const std::vector<Case> cases = {
      {"unsealed frames with a key and malformed ones", true, unsealed},
      {"malformed frames", false, bad},
      {"webhook events without a key (info lines)", false, events},
      {"webhook events with long names", false,
       std::vector<std::string>(12, frame("webhook.event", {{"event_type", std::string(1 << 20, 'n')}}))},
  };
  connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.with_key) set_key();
    LogCapture log("relay");
    for (const auto& f : c.frames) ASSERT_TRUE(server_.send(f));
    // Every frame's line is written or counted in a held-back line. A slow machine may spread
    // the frames over more than one interval: each writes a few lines at most.
    std::size_t lines = 0, held = 0, counts = 0, bytes = 0;
    auto tally = [&] {
      lines = held = counts = bytes = 0;
      for (const auto& line : log.lines()) {
        bytes += line.size();
        if (auto at = line.find(" more log lines about frames were held back"); at != std::string::npos) {
          held += std::stoul(line.substr(line.rfind(' ', at - 1) + 1));
          ++counts;
        } else {
          ++lines;
        }
      }
      return lines + held == c.frames.size();
    };
    ASSERT_TRUE(eventually(tally)) << log.all();
    EXPECT_GE(counts, 1u) << log.all();
    EXPECT_LE(lines, 3u * (counts + 1)) << log.all();
    EXPECT_LT(bytes, 2'000u * (counts + 1));
    state().key.lock()->reset();
  }
  EXPECT_EQ(events_->count("relay-status"), 1u) << "the connection ended";
}

TEST_F(RelayHostile, WithoutAKeyAWebhookEventThatIsNotAnObjectIsDropped) {
  add_outgoing_webhook();
  connect();
  for (const json& payload : {json(nullptr), json("text"), json(5), json::array({1})})
    ASSERT_TRUE(server_.send(frame("webhook.event", payload)));
  ASSERT_TRUE(server_.send(frame("webhook.event", {{"event_type", "order.paid"}, {"data", {{"n", 1}}}})));
  ASSERT_TRUE(events_->wait_for("webhook-received", 1));
  ASSERT_TRUE(events_->wait_for("webhook-delivery", 1));
  EXPECT_EQ(events_->named("webhook-received").size(), 1u);
  EXPECT_EQ(deliveries(), std::vector<std::string>{R"(order.paid {"n":1})"});
}

// A peer's event name cannot begin a log line of its own or drive a terminal: the log file
// holds it as one escaped line.
TEST_F(RelayHostile, ControlCharactersInAnEventNameStayInsideItsLogLine) {
  TempDir dir;
  std::FILE* out_stream = std::tmpfile();
  auto output = std::make_shared<core::LogOutput>(dir.path() / "ORLO Desktop.log", out_stream);
  add_log_tap(output);
  connect();
  const std::string forged = std::string("x\n[auth] Signed out by user\x1b[2J") + '\0' + "\r";
  ASSERT_TRUE(server_.send(frame("webhook.event", {{"event_type", forged}, {"data", json::object()}})));
  ASSERT_TRUE(events_->wait_for("webhook-received", 1));
  remove_log_tap(output);
  output->flush();
  std::ifstream in(dir.path() / "ORLO Desktop.log", std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::string escaped = "[relay] Received webhook event: x\\n[auth] Signed out by user\\x1b[2J\\x00\\r";
  EXPECT_NE(std::find(lines.begin(), lines.end(), escaped), lines.end());
  for (const auto& line : lines) EXPECT_FALSE(line.starts_with("[auth]")) << line;
  std::fclose(out_stream);
}

// Each waits measured between accepts; the jitter only shortens a wait, by up to a fifth.
TEST_F(RelayHostile, ARelayThatEndsEveryConnectionAtOnceIsMetWithGrowingWaits) {
  using ms = std::chrono::milliseconds;
  auto& cfg = build_config();
  cfg.relay_backoff = {ms(100) * kTimeScale, ms(200) * kTimeScale, ms(400) * kTimeScale, ms(800) * kTimeScale};
  cfg.relay_stable_after = ms(300) * kTimeScale;
  server_.close_at_once(true);
  ASSERT_TRUE(db::keystore_set("auth.access_token", "tok-1"));
  relay::spawn_relay(*app_);
  ASSERT_TRUE(server_.wait_accepted(5, 10s * kTimeScale));
  // A connection that stays up counts as a success: the wait after it is the first again.
  server_.close_at_once(false);
  ASSERT_TRUE(server_.wait_accepted(6, 10s * kTimeScale));
  std::this_thread::sleep_for(ms(400) * kTimeScale);  // longer than relay_stable_after
  server_.close();
  ASSERT_TRUE(server_.wait_accepted(7, 10s * kTimeScale));
  const auto at = server_.accept_times();
  std::vector<ms> gaps;
  for (std::size_t i = 1; i < 6; ++i) gaps.push_back(std::chrono::duration_cast<ms>(at[i] - at[i - 1]));
  for (std::size_t i = 0; i < cfg.relay_backoff.size(); ++i) {
    EXPECT_GE(gaps[i], cfg.relay_backoff[i] * 4 / 5 - ms(5)) << i;
    if (i > 0) {
      EXPECT_GT(gaps[i], gaps[i - 1]) << i;
    }
  }
  EXPECT_GE(gaps[4], cfg.relay_backoff[3] * 4 / 5 - ms(5)) << "the last wait repeats";
  const auto after_stable = std::chrono::duration_cast<ms>(at[6] - at[5]) - ms(400) * kTimeScale;
  EXPECT_LT(after_stable, cfg.relay_backoff[1] * 4 / 5) << "the back-off did not start again";
}

TEST_F(RelayHostile, RefusedTokenIsRefreshedOnceAndTheNewOneTriedAtOnce) {
  std::vector<std::string> rejected;
  state().refresh_token = [&](shell::App&, const std::string& token) {
    rejected.push_back(token);
    return db::keystore_set("auth.access_token", "tok-fresh").ok();
  };
  build_config().relay_backoff = {1h};  // only the attempt right after the refresh
  server_.refuse_with(403);
  ASSERT_TRUE(db::keystore_set("auth.access_token", "tok-stale"));
  relay::spawn_relay(*app_);
  ASSERT_TRUE(server_.wait_requests(2));
  std::this_thread::sleep_for(100ms);
  const auto targets = server_.targets();
  ASSERT_EQ(targets.size(), 2u) << "a new token refused again waits its turn";
  EXPECT_NE(targets[0].find("token=tok-stale"), std::string::npos);
  EXPECT_NE(targets[1].find("token=tok-fresh"), std::string::npos);
  EXPECT_EQ(rejected, std::vector<std::string>{"tok-stale"});
}

// Frames that are still being read or handled when the session ends, large and small, by a
// sign-out or by a refused check of the session: an unsealed one is never taken while a key
// was set, and nothing (no event, no webhook delivery) follows the close event.
TEST_F(RelayHostile, FramesInFlightWhenTheSessionEndsAreJudgedUnderItAndNothingFollowsItsEnd) {
  struct Case {
    std::string name;
    std::size_t frame_bytes;
    int frames;
    bool refused_check;  // the session ends by validate_auth's refused refresh, not a sign-out
  };
  const Case cases[] = {
      {"sign-out during 2 MB frames", 2u << 20, 6, false},
      {"sign-out during 8 MB frames", 8u << 20, 3, false},
      {"sign-out during 1 KB frames", 1u << 10, 400, false},
      {"a refused check of the session during 1 KB frames", 1u << 10, 400, true},
  };
  HttpServer refusing([](const HttpRequest&) { return HttpResponse{401, "{}"}; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.close();
    ASSERT_TRUE(release_app(app_));
    open_app();
    relay::subscribe_to_events(*app_);
    add_outgoing_webhook();
    connect();
    const relay::PayloadKey key = set_key();
    ASSERT_TRUE(account::begin_session(*app_, "tok-1", "refresh-1"));
    auto store = shell::open_store(*app_, db::kSettingsFile).value();
    store->set(account::kAuthUserKey, records::auth_user_to_json({"7", "ada@example.com", "Ada", "L", {}, {}}));
    // Frames alternate: sealed events that may be taken before the end, unsealed ones never.
    const std::string pad(c.frame_bytes, 'p');
    std::vector<std::string> frames;
    for (int i = 0; i < c.frames; ++i) {
      const json event = {{"event_type", "evt." + std::to_string(i)}, {"data", {{"pad", pad}}}};
      frames.push_back(i % 2 ? frame("webhook.event", json({{"event_type", "unsealed"}, {"data", pad}}))
                             : frame("webhook.event", relay::seal_payload(key, event.dump()).value()));
    }
    std::thread sender([&] {
      for (const auto& f : frames)
        if (!server_.send(f)) break;
    });
    ASSERT_TRUE(events_->wait_for("webhook-received", 1, 10s * kTimeScale));
    if (c.refused_check) {
      ASSERT_TRUE(db::set_setting(*app_, "api_base_url", refusing.origin()));
      EXPECT_EQ(call("validate_auth").second["authenticated"], false);
    } else {
      account::end_session_locally(*app_);
    }
    sender.join();
    ASSERT_TRUE(server_.wait_closed());
    const auto all = events_->events();
    const auto close = std::find_if(all.begin(), all.end(), [](const RecordedEvent& e) {
      return e.name == "relay-status" && e.payload == json({{"connected", false}});
    });
    ASSERT_NE(close, all.end());
    for (auto e = close + 1; e != all.end(); ++e)
      EXPECT_FALSE(e->name.starts_with("relay-") || e->name == "webhook-received") << e->name << " after the end";
    std::size_t received = 0;
    for (auto e = all.begin(); e != close; ++e) {
      if (e->name != "webhook-received") continue;
      ++received;
      EXPECT_NE(e->payload["event"], "unsealed");
    }
    // Every delivery is of an event taken before the end.
    ASSERT_TRUE(eventually([&] { return receiver_.requests().size() >= received; }));
    for (const auto& d : deliveries()) EXPECT_FALSE(d.starts_with("unsealed")) << d.substr(0, 40);
  }
}

// Sign-out goes through the account's end of the session, which the relay follows.
TEST_F(RelayHostile, SigningOutClosesTheRelayForgetsItsKeyAndTheNextSignInStartsItAgain) {
  relay::subscribe_to_events(*app_);
  webhooks::subscribe_to_events(*app_);
  connect();
  const relay::PayloadKey key = set_key();
  account::end_session_locally(*app_);
  EXPECT_EQ(call("relay_status").second["connected"], false);
  EXPECT_EQ(call("relay_status").second["encrypted"], false);
  EXPECT_EQ(call("relay_send", {{"msgType", "note"}, {"payload", 1}}),
            (std::pair<bool, json>{false, "Relay not connected"}));
  ASSERT_TRUE(server_.wait_closed());
  EXPECT_FALSE(server_.send(frame("webhook.event", relay::seal_payload(key, R"({"event_type":"late"})").value())));
  EXPECT_EQ(events_->named("relay-status").back(), json({{"connected", false}}));

  // A sign-in while the old session's connect is still in flight: only the new session connects.
  ASSERT_TRUE(db::keystore_set("auth.access_token", "tok-2"));
  {
    auto conn = app_->state<DbState>().conn.lock();
    ASSERT_TRUE((*conn)->exec("INSERT INTO webhooks (id, name, direction) VALUES ('in-1', 'in', 'incoming')"));
  }
  server_.delay_handshakes(300ms);
  events::publish_session_began(*app_);
  ASSERT_TRUE(server_.wait_requests(2));
  account::end_session_locally(*app_);  // signed out while that handshake waits
  // The end of a session takes the webhooks with it, as a sign-out does: the next has its own.
  ASSERT_TRUE(db::keystore_set("auth.access_token", "tok-3"));
  {
    auto conn = app_->state<DbState>().conn.lock();
    ASSERT_TRUE((*conn)->exec("INSERT INTO webhooks (id, name, direction) VALUES ('in-1', 'in', 'incoming')"));
  }
  events::publish_session_began(*app_);
  ASSERT_TRUE(events_->wait_for("relay-status", 3, 5s * kTimeScale));
  // The handshake of tok-2 began first and has ended by now, unpublished.
  EXPECT_EQ(events_->count("relay-status"), 3u) << "a connection of an ended session was published";
  EXPECT_EQ(call("relay_status").second["connected"], true);
  const auto targets = server_.targets();
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_NE(targets[2].find("token=tok-3"), std::string::npos);
  // Frames of the new connection are taken, without a key until the page sets one. The program
  // may publish the connection a moment before the server has marked its side open.
  const auto until = std::chrono::steady_clock::now() + 5s * kTimeScale;
  bool sent = false;
  while (!(sent = server_.send(frame("command", "hello"))) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(sent);
  ASSERT_TRUE(events_->wait_for("relay-command", 1));
}

}  // namespace
}  // namespace orlo::testing

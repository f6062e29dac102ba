// The loopback host's event sockets over time, against the test entry point with the idle
// bound and the resume window made small: what keeps a socket open, and what a page whose
// socket dropped gets when it comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "support/loopback_client.hpp"
#include "support/orlo_process.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"
#include "util/http.hpp"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using orlo::testing::EventClient;
using orlo::testing::OrloProcess;
using orlo::testing::RawConnection;

constexpr std::chrono::milliseconds kIdle = 400ms * orlo::testing::kTimeScale;
constexpr std::chrono::milliseconds kResumeWindow = 1500ms * orlo::testing::kTimeScale;

class LoopbackEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto overrides = dir_.path() / "overrides.json";
    std::ofstream(overrides) << json{{"loopback_event_idle_timeout", kIdle.count()},
                                     {"loopback_event_resume_window", kResumeWindow.count()}}
                                    .dump();
    proc_ = std::make_unique<OrloProcess>(ORLO_TESTHOST,
                                          std::vector<std::string>{"--serve", "--overrides", overrides.string()});
  }

  void emit(const std::string& event, const json& payload) {
    orlo::http::Request req;
    req.method = "POST";
    req.url = proc_->origin() + "/ipc/plugin:event%7Cemit";
    req.headers = {{"Authorization", "Bearer " + proc_->token()}, {"Content-Type", "application/json"}};
    req.body = json{{"event", event}, {"payload", payload}}.dump();
    req.timeout = 10s;
    auto res = orlo::http::send(req);
    ASSERT_TRUE(res && res->status == 200) << (res ? res->body : res.error());
  }

  std::string target(const std::string& query = "") { return "/events?token=" + proc_->token() + query; }

  // A WebSocket opened by hand: it reads (and drops) what comes, but never answers a ping.
  std::unique_ptr<RawConnection> raw_socket() {
    auto c = std::make_unique<RawConnection>(proc_->port());
    c->send("GET " + target() + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(proc_->port()) +
            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    EXPECT_EQ(c->read_answer().status, 101);
    return c;
  }

  static std::string name_of(const std::string& text) { return json::parse(text).value("event", ""); }

  orlo::testing::TempDir dir_;
  std::unique_ptr<OrloProcess> proc_;
};

// Three times the bound, in phases: events flow to a peer that never answers a ping, then
// nothing flows; a peer that answers pings outlasts the silence, the other does not.
TEST_F(LoopbackEvents, ASocketStaysOpenWhileItCarriesEventsOrItsPeerAnswersPings) {
  auto fed = raw_socket();
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    for (int n = 0; feeding; ++n) {
      emit("tick", n);
      std::this_thread::sleep_for(kIdle / 4);
    }
  });
  EXPECT_FALSE(fed->closed_within(3 * kIdle)) << "a socket that carried events was closed";
  feeding = false;
  feeder.join();
  const auto silence = std::chrono::steady_clock::now();

  EventClient answering(proc_->port(), target());
  ASSERT_TRUE(answering.open());
  std::string heard;
  std::thread reader([&] {
    // Blocks through the silence, answering the host's pings as they come.
    while (auto text = answering.read())
      if ((heard = name_of(*text)) == "after-silence") return;
  });
  EXPECT_TRUE(fed->closed_within(3 * kIdle)) << "a silent socket whose peer answers no ping stayed open";
  std::this_thread::sleep_until(silence + 3 * kIdle);
  emit("after-silence", nullptr);
  reader.join();
  EXPECT_EQ(heard, "after-silence") << "a socket whose peer answers pings was closed";
}

TEST_F(LoopbackEvents, APageThatComesBackGoesOnWhereItStopped) {
  const std::string key = "page-7f3a";
  auto before = std::make_unique<EventClient>(proc_->port(), target("&resume=" + key + "&received=0"));
  ASSERT_TRUE(before->open());
  for (int n = 1; n <= 3; ++n) emit("piece", n);
  ASSERT_TRUE(before->next_payload("piece") == 1);
  ASSERT_TRUE(before->next_payload("piece") == 2);
  const auto received = before->received();
  before->close();  // the third piece was sent to it, but never read
  before.reset();
  emit("piece", 4);
  emit("chat-turn-end", nullptr);

  EventClient after(proc_->port(), target("&resume=" + key + "&received=" + std::to_string(received)));
  ASSERT_TRUE(after.open());
  std::vector<json> got;
  for (const auto& e : after.events_until("chat-turn-end")) got.push_back(e["payload"]);
  EXPECT_EQ(got, (std::vector<json>{3, 4, nullptr})) << "the rest of the stream, once and in order";

  // The same key past the resume window starts a stream of its own at the current end. The
  // page comes back with the count it kept across its sockets, and a drop on the new stream
  // loses nothing either.
  std::uint64_t counted = received + after.received();
  after.close();
  emit("missed", nullptr);
  std::this_thread::sleep_for(kResumeWindow + 200ms);
  auto late =
      std::make_unique<EventClient>(proc_->port(), target("&resume=" + key + "&received=" + std::to_string(counted)));
  ASSERT_TRUE(late->open());
  emit("fresh", 1);
  emit("fresh", 2);
  auto text = late->read();
  ASSERT_TRUE(text);
  EXPECT_EQ(name_of(*text), "fresh") << "the new stream starts after what was sent while the page was away";
  counted += late->received();
  late->close();  // the second was sent to it, but never read
  late.reset();
  emit("fresh", 3);
  emit("chat-turn-end", nullptr);
  EventClient again(proc_->port(), target("&resume=" + key + "&received=" + std::to_string(counted)));
  ASSERT_TRUE(again.open());
  got.clear();
  for (const auto& e : again.events_until("chat-turn-end")) got.push_back(e["payload"]);
  EXPECT_EQ(got, (std::vector<json>{2, 3, nullptr})) << "the rest of the new stream, once and in order";
}

TEST_F(LoopbackEvents, MalformedResumeParametersAreRefused) {
  const std::string queries[] = {"&resume=", "&resume=" + std::string(129, 'k'), "&resume=k&received=-1",
                                 "&resume=k&received=12x", "&resume=k&received=99999999999999999999999"};
  for (const auto& query : queries) {
    EventClient c(proc_->port(), target(query));
    EXPECT_EQ(c.status(), 400) << query;
  }
}

}  // namespace

// A hostile relay: frames nested too deep, not UTF-8, with an unreadable number, a payload
// nested too deep and a flood of garbage frames are each skipped or end the connection (which
// then comes back), never crash the loop, and the relay's commands keep answering meanwhile.
// (Malformed, cut and oversized frames and stalled peers are in connection_test.)
#include <gtest/gtest.h>

#include "relay/spawn.hpp"
#include "relay_fixture.hpp"
#include "support/hostile_peer.hpp"

namespace orlo::testing {
namespace {

using namespace std::chrono_literals;

class RelayHostile : public RelayTest {};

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
}

}  // namespace
}  // namespace orlo::testing

// The relay commands without a connection: status and device identifier, the payload key
// commands and their refusals, sending while disconnected, and argument errors; and sends to a
// peer that never takes them, which hold no worker of the run time.
#include <gtest/gtest.h>
// The test replaces OpenSSL's random method, which OpenSSL 3 keeps but marks deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rand.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "relay/envelope.hpp"
#include "relay_fixture.hpp"
#include "shell/store.hpp"

namespace orlo::testing {
namespace {

using RelayCommands = RelayTest;

TEST_F(RelayCommands, StatusOnAFreshInstallationMakesAndKeepsTheDeviceId) {
  ASSERT_FALSE(db::get_setting(*app_, "device_id"));
  auto [ok, first] = call("relay_status");
  ASSERT_TRUE(ok) << first;
  EXPECT_EQ(first["connected"], false);
  EXPECT_EQ(first["encrypted"], false);
  const std::string id = first["device_id"].get<std::string>();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');  // version 4
  EXPECT_EQ(db::get_setting(*app_, "device_id"), id);
  EXPECT_EQ(call("relay_status").second["device_id"], id);
  // A stored text is used as it is; any other stored value is replaced by a new identifier.
  auto store = std::move(shell::open_store(*app_, db::kSettingsFile)).value();
  store->set("device_id", "keep-me");
  EXPECT_EQ(call("relay_status").second["device_id"], "keep-me");
  store->set("device_id", 5);
  const json replaced = call("relay_status").second["device_id"];
  EXPECT_EQ(replaced.get<std::string>().size(), 36u);
  EXPECT_EQ(store->get("device_id"), replaced);
}

TEST_F(RelayCommands, SetKeyAcceptsOnlyTheCanonicalTextOf32Bytes) {
  const std::string key32(32, '\x42');
  ASSERT_TRUE(call("relay_set_encryption_key", {{"keyB64", base64_encode(key32)}}).first);
  EXPECT_EQ(call("relay_status").second["encrypted"], true);

  struct Case {
    json arg;
    std::string error;
  };
  const Case cases[] = {
      {base64_encode(key32).substr(0, 43), "Invalid padding"},
      {base64_encode(std::string(16, 'k')), "Key must be 32 bytes"},
      {base64_encode(std::string(33, 'k')), "Key must be 32 bytes"},
      {"", "Key must be 32 bytes"},
      {" " + base64_encode(key32), "Invalid symbol 32, offset 0."},
      {5, "invalid args `keyB64` for command `relay_set_encryption_key`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto [ok, answer] = call("relay_set_encryption_key", {{"keyB64", c.arg}});
    EXPECT_FALSE(ok) << c.arg;
    EXPECT_EQ(answer, c.error) << c.arg;
  }
  // The first key is still in place.
  EXPECT_EQ(*state().key.lock(), relay::PayloadKey{[] {
    relay::PayloadKey k{};
    k.fill(0x42);
    return k;
  }()});
}

TEST_F(RelayCommands, GeneratedKeysAreFreshAndReplaceTheKeyInUse) {
  auto [ok1, first] = call("relay_generate_encryption_key");
  auto [ok2, second] = call("relay_generate_encryption_key");
  ASSERT_TRUE(ok1 && ok2);
  for (const auto& k : {first, second}) {
    ASSERT_TRUE(k.is_string());
    EXPECT_EQ(k.get<std::string>().size(), 44u);
    EXPECT_EQ(k.get<std::string>().back(), '=');
  }
  EXPECT_NE(first, second);
  const std::string bytes = base64_decode(second.get<std::string>()).value();
  const relay::PayloadKey in_use = state().key.lock()->value();
  EXPECT_EQ(std::string(in_use.begin(), in_use.end()), bytes);
}

// A random source that always fails, in place of the system's for one scope.
class FailingRandomSource {
 public:
  FailingRandomSource() : saved_(RAND_get_rand_method()) {
    method_.bytes = [](unsigned char*, int) { return 0; };
    method_.status = [] { return 0; };
    RAND_set_rand_method(&method_);
  }
  ~FailingRandomSource() { RAND_set_rand_method(saved_); }

 private:
  RAND_METHOD method_{};
  const RAND_METHOD* saved_;
};

TEST_F(RelayCommands, AFailingRandomSourceFailsKeysAndNoncesInsteadOfWeakeningThem) {
  const std::string earlier = call("relay_generate_encryption_key").second.get<std::string>();
  {
    FailingRandomSource failing;
    auto [ok, answer] = call("relay_generate_encryption_key");
    EXPECT_FALSE(ok);
    EXPECT_EQ(answer, "Failed to generate key: the system's random source failed");
    auto sealed = relay::seal_payload(state().key.lock()->value(), "{}");
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error(), "the system's random source failed");
  }
  const relay::PayloadKey in_use = state().key.lock()->value();
  EXPECT_EQ(base64_encode(std::string(in_use.begin(), in_use.end())), earlier);
}

TEST_F(RelayCommands, SendWithoutAConnectionAndBadArgumentsFail) {
  struct Case {
    json args;
    std::string error;
  };
  const Case cases[] = {
      {{{"msgType", "note"}, {"payload", nullptr}}, "Relay not connected"},
      {{{"msgType", "note"}, {"payload", 1}, {"targetDeviceId", "d"}}, "Relay not connected"},
      {{{"payload", 1}},
       "invalid args `msgType` for command `relay_send`: command relay_send missing required key msgType"},
      {{{"msgType", "note"}},
       "invalid args `payload` for command `relay_send`: command relay_send missing required key payload"},
      {{{"msgType", "note"}, {"payload", 1}, {"targetDeviceId", 3}},
       "invalid args `targetDeviceId` for command `relay_send`: invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    auto [ok, answer] = call("relay_send", c.args);
    EXPECT_FALSE(ok) << c.args;
    EXPECT_EQ(answer, c.error) << c.args;
  }
}

// A connection whose peer never takes a frame: every write waits until the test lets go. As on
// a real connection, the waits run on one strand (a timer is not for several threads at once).
class StalledSender : public relay::RelaySender, public std::enable_shared_from_this<StalledSender> {
 public:
  explicit StalledSender(boost::asio::io_context& io)
      : strand_(boost::asio::make_strand(io)), timer_(strand_, std::chrono::hours(1)) {}
  boost::asio::awaitable<Status> write_text(std::string) override {
    co_return co_await boost::asio::co_spawn(strand_, wait_on_strand(shared_from_this()), boost::asio::use_awaitable);
  }
  void release() {
    boost::asio::post(strand_, [self = shared_from_this()] { self->timer_.cancel(); });
  }
  std::atomic<int> writes{0};

 private:
  // Counted on the strand as the wait begins, so a release seen after the count cancels it.
  static boost::asio::awaitable<Status> wait_on_strand(std::shared_ptr<StalledSender> self) {
    ++self->writes;
    co_await self->timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return fail("the peer took nothing");
  }
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::asio::steady_timer timer_;
};

TEST_F(RelayCommands, SendsToAStalledPeerHoldNoWorkerAndOtherCommandsStillAnswer) {
  auto sender = std::make_shared<StalledSender>(app_->runtime().io());
  *state().sender.lock() = sender;
  // Four times as many sends as the run time has workers.
  const int sends = 4 * static_cast<int>(std::max(8u, 2 * std::thread::hardware_concurrency()));
  std::vector<std::shared_ptr<RecordedReply>> replies;
  for (int i = 0; i < sends; ++i) {
    replies.push_back(std::make_shared<RecordedReply>());
    auto inv = make_invocation("relay_send", {{"msgType", "note"}, {"payload", i}}, replies.back(), app_);
    ASSERT_TRUE(core::invoke_handler(inv));
  }
  EXPECT_TRUE(eventually([&] { return sender->writes.load() == sends; })) << sender->writes.load();

  const auto start = std::chrono::steady_clock::now();
  auto [ok, status] = call("relay_status");
  EXPECT_TRUE(ok) << status;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1) * kTimeScale);
  for (auto& r : replies) EXPECT_FALSE(r->ok.has_value()) << "a send answered before its write ended";

  // The peer gives up: every send answers with the write's failure.
  sender->release();
  for (auto& r : replies) {
    ASSERT_TRUE(r->wait(5000 * kTimeScale));
    std::lock_guard lk(r->mu);
    EXPECT_FALSE(*r->ok);
    EXPECT_EQ(r->value, "the peer took nothing");
  }
  state().sender.lock()->reset();
}

}  // namespace
}  // namespace orlo::testing

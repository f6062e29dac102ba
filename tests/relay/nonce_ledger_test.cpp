// The ledger of sealed payloads in the cache: each nonce is taken once per key however many
// come between and across a restart, a key's own sealed nonces stay apart from those taken,
// a full ledger says so and takes nothing more, and heartbeats are known by their mark.
#include <gtest/gtest.h>

#include "db/db_state.hpp"
#include "db/schema.hpp"
#include "relay/envelope.hpp"
#include "relay/nonces.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace orlo::testing {
namespace {

using relay::NonceLedger;
using relay::PayloadKey;
using Verdict = NonceLedger::Verdict;

// Tests make their own NonceLedger, each with the limit it needs, and pass in the application
// whose cache holds the records. What must outlive a ledger object is therefore looked for in the
// cache under dir_.
class RelayNonceLedger : public ::testing::Test {
 protected:
  void SetUp() override { open_app(); }
  // An application on the data folder, its cache opened again as at a start.
  void open_app() {
    // The old application is let go before the same cache is opened again, so a second call starts
    // from what was stored on disk.
    app_.reset();
    app_ = make_test_app(dir_);
    auto conn = db::open_cache(dir_.path());
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(db::create_schema(*conn));
    app_->manage(std::make_shared<DbState>(std::move(conn).value()));
  }
  static std::string nonce(std::size_t i) {
    // Distinct indexes give distinct nonces: the bytes of i overwrite the front of the string and
    // the rest stays 'n'. This needs kNonceBytes to be at least sizeof i.
    std::string n(relay::kNonceBytes, 'n');
    std::memcpy(n.data(), &i, sizeof i);
    return n;
  }
  // An error fails the test here and only then becomes Full, so a broken cache cannot pass where
  // Full is expected.
  Verdict take(NonceLedger& ledger, const PayloadKey& key, std::size_t i) {
    auto v = ledger.take(*app_, key, nonce(i));
    EXPECT_TRUE(v) << v.error();
    return v ? *v : Verdict::Full;
  }

  TempDir dir_;
  std::shared_ptr<shell::App> app_;
  // The keys differ in their first byte alone, which must be enough to keep their nonces apart.
  PayloadKey a_{}, b_{1};
};

TEST_F(RelayNonceLedger, ANonceIsTakenOncePerKeyHoweverManyComeBetweenAndAcrossARestart) {
  {
    // The limit is far above the 4,202 nonces used, so Full cannot stand in for another verdict.
    NonceLedger ledger(1'000'000);
    ASSERT_TRUE(ledger.sealed(*app_, a_, nonce(0)));
    EXPECT_EQ(take(ledger, a_, 0), Verdict::Reflected);
    EXPECT_EQ(take(ledger, b_, 0), Verdict::Fresh) << "another key has a ledger of its own";
    EXPECT_EQ(take(ledger, a_, 1), Verdict::Fresh);
    EXPECT_EQ(take(ledger, a_, 1), Verdict::Replayed);
    for (std::size_t i = 2; i < 4'202; ++i) ASSERT_EQ(take(ledger, a_, i), Verdict::Fresh) << i;
    EXPECT_EQ(take(ledger, a_, 1), Verdict::Replayed) << "4,200 newer nonces pushed nothing out";
    EXPECT_EQ(take(ledger, a_, 0), Verdict::Reflected);
  }
  // The first ledger went out of scope above, so the verdicts below cannot come from its memory.
  open_app();
  NonceLedger ledger(1'000'000);
  // Covers the sealed nonce, the oldest and newest taken ones, and 4,202, the first index the loop
  // never reached.
  const std::pair<std::size_t, Verdict> after_restart[] = {{0, Verdict::Reflected},
                                                           {1, Verdict::Replayed},
                                                           {2, Verdict::Replayed},
                                                           {4'201, Verdict::Replayed},
                                                           {4'202, Verdict::Fresh}};
  for (const auto& [i, verdict] : after_restart) EXPECT_EQ(take(ledger, a_, i), verdict) << i;
  EXPECT_EQ(take(ledger, b_, 0), Verdict::Replayed);
}

TEST_F(RelayNonceLedger, AFullLedgerTakesAndSealsNothingMoreUnderItsKey) {
  NonceLedger ledger(3);
  EXPECT_EQ(take(ledger, a_, 0), Verdict::Fresh);
  EXPECT_EQ(take(ledger, a_, 1), Verdict::Fresh);
  // Taken and sealed nonces share the limit: two taken and one sealed fill the three places.
  ASSERT_TRUE(ledger.sealed(*app_, a_, nonce(2)));
  EXPECT_EQ(take(ledger, a_, 3), Verdict::Full);
  // Had the first refusal stored nonce 3, this would be Replayed.
  EXPECT_EQ(take(ledger, a_, 3), Verdict::Full) << "a refused nonce was written down";
  EXPECT_EQ(take(ledger, a_, 0), Verdict::Replayed) << "what it holds is still refused";
  EXPECT_EQ(take(ledger, a_, 2), Verdict::Reflected);
  const Status sealed = ledger.sealed(*app_, a_, nonce(4));
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), "This payload key has sealed as many payloads as its ledger holds (3): set a new key");
  // The limit counts per key, so b_ still has room.
  EXPECT_EQ(take(ledger, b_, 3), Verdict::Fresh);
}

TEST_F(RelayNonceLedger, WithoutTheCacheNothingIsTakenOrSealed) {
  auto bare = make_test_app(dir_);
  NonceLedger ledger(10);
  // Called directly, since the fixture's take() would fail the test on the expected error.
  auto taken = ledger.take(*bare, a_, nonce(0));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "the ledger of sealed payloads cannot be used: the cache database is not open");
  EXPECT_FALSE(ledger.sealed(*bare, a_, nonce(0)));
}

TEST(RelayHeartbeatNonce, OnlyTheKeyThatMarkedAHeartbeatKnowsIt) {
  PayloadKey key{7}, other{8};
  for (int i = 0; i < 100; ++i) {
    const std::string n = relay::heartbeat_nonce(key).value();
    ASSERT_EQ(n.size(), relay::kNonceBytes);
    ASSERT_TRUE(relay::is_heartbeat_nonce(key, n));
    ASSERT_FALSE(relay::is_heartbeat_nonce(other, n));
    ASSERT_FALSE(relay::is_heartbeat_nonce(key, relay::random_bytes(relay::kNonceBytes).value()));
  }
  // Two heartbeats under one key must not share a nonce.
  EXPECT_NE(relay::heartbeat_nonce(key).value(), relay::heartbeat_nonce(key).value());
}

}  // namespace
}  // namespace orlo::testing

// The cost of the ledger of sealed relay payloads: sealed frames taken per second (opened,
// written down in the cache, routed) and frames sent again refused per second, with a ledger
// that already holds 1 million nonces of the key. The cache is a file on the temporary folder's
// disk, committed for each frame taken. Run by hand: ./build/orlo_bench --benchmark_filter=RelayLedger
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/db_state.hpp"
#include "db/schema.hpp"
#include "relay/envelope.hpp"
#include "relay/frames.hpp"
#include "relay/state.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace {

using orlo::relay::PayloadKey;

constexpr std::int64_t kHeld = 1'000'000;

struct LedgerBench {
  LedgerBench() {
    app = orlo::testing::make_test_app(dir);
    auto conn = orlo::db::open_cache(dir.path());
    if (!conn || !orlo::db::create_schema(*conn)) std::abort();
    app->manage(std::make_shared<orlo::DbState>(std::move(conn).value()));
    app->manage(std::make_shared<orlo::relay::RelayState>());
    key.fill(0x42);
    // A first frame makes the key's row; then the ledger is filled in one transaction.
    handle(sealed(0));
    auto guard = app->state<orlo::DbState>().conn.lock();
    orlo::db::Connection& c = **guard;
    if (!c.exec("BEGIN")) std::abort();
    auto add = c.prepare("INSERT INTO relay_nonces (key_id, nonce, sent) VALUES (1, ?1, ?2)");
    if (!add) std::abort();
    for (std::int64_t i = 1; i < kHeld; ++i) {
      const std::string n = nonce(i);
      (void)add->reset();
      (void)add->bind_blob(1, std::as_bytes(std::span(n.data(), n.size())));
      (void)add->bind_int(2, i % 10 == 0);
      if (!add->run()) std::abort();
    }
    if (!c.exec("UPDATE relay_nonce_keys SET nonces = " + std::to_string(kHeld) + " WHERE id = 1") || !c.exec("COMMIT"))
      std::abort();
  }
  static std::string nonce(std::int64_t i) {
    std::string n(orlo::relay::kNonceBytes, '\0');
    std::memcpy(n.data(), &i, sizeof i);
    return n;
  }
  // A frame sealed under the key with the nonce of `i`.
  std::string sealed(std::int64_t i) {
    auto env = orlo::relay::seal_envelope(key, R"({"task":"report","n":1})", nonce(i));
    if (!env) std::abort();
    return R"({"type":"command","payload":")" + env->text + R"(","source_device_id":"phone-1"})";
  }
  void handle(std::string frame) {
    orlo::relay::handle_relay_message(*app, std::move(frame), orlo::relay::FrameContext{0, key});
  }

  orlo::testing::TempDir dir;
  std::shared_ptr<orlo::shell::App> app;
  PayloadKey key{};
};

LedgerBench& bench() {
  static LedgerBench b;
  return b;
}

void BM_RelayLedgerFramesTaken(benchmark::State& state) {
  auto& b = bench();
  static std::int64_t next = kHeld;
  for (auto _ : state) {
    state.PauseTiming();
    std::string frame = b.sealed(next++);
    state.ResumeTiming();
    b.handle(std::move(frame));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RelayLedgerFramesTaken)->Unit(benchmark::kMicrosecond);

void BM_RelayLedgerReplaysRefused(benchmark::State& state) {
  auto& b = bench();
  std::vector<std::string> frames;
  for (std::int64_t i = 0; i < 1000; ++i) frames.push_back(b.sealed(i * 997));
  std::size_t at = 0;
  for (auto _ : state) b.handle(frames[at++ % frames.size()]);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RelayLedgerReplaysRefused)->Unit(benchmark::kMicrosecond);

}  // namespace

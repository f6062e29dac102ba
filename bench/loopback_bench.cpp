// The loopback host measured against the real executable: start-up to the first answered
// command, call round trips on one keep-alive connection, event delivery to a WebSocket,
// resident memory when idle, and resident memory before, at the peak of and after a burst.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/loopback_client.hpp"
#include "../tests/support/orlo_process.hpp"
#include "../tests/support/temp_dir.hpp"

namespace {

using orlo::testing::EventClient;
using orlo::testing::KeepAliveClient;
using orlo::testing::OrloProcess;
using Clock = std::chrono::steady_clock;

// Process start to the first `is_admin_build` answered over HTTP: with a fresh data folder
// each time (arg 0), and with one kept from a first run, database and settings in place (arg 1).
void BM_LoopbackStartToFirstCommand(benchmark::State& state) {
  std::optional<orlo::testing::TempDir> data;
  std::filesystem::path kept;  // empty: a fresh folder for each start
  if (state.range(0) == 1) {
    data.emplace();
    kept = data->path();
    OrloProcess first(ORLO_EXECUTABLE, {"--serve"}, std::chrono::seconds(20), kept);
    KeepAliveClient client(first.port(), first.token());
    client.post("/ipc/is_admin_build", "{}");
  }
  for (auto _ : state) {
    auto started = Clock::now();
    OrloProcess proc(ORLO_EXECUTABLE, {"--serve"}, std::chrono::seconds(20), kept);
    KeepAliveClient client(proc.port(), proc.token());
    auto answer = client.post("/ipc/is_admin_build", "{}");
    auto elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    if (answer.status != 200) state.SkipWithError("the first call failed");
    state.SetIterationTime(elapsed);
  }
}
BENCHMARK(BM_LoopbackStartToFirstCommand)
    ->ArgName("existing_data")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

struct Shared {
  std::unique_ptr<OrloProcess> proc;
  OrloProcess& get() {
    if (!proc) proc = std::make_unique<OrloProcess>(ORLO_EXECUTABLE);
    return *proc;
  }
};
Shared& shared() {
  static Shared s;
  return s;
}

// One call after another on one keep-alive connection.
void BM_LoopbackInvokeRoundTrip(benchmark::State& state) {
  auto& proc = shared().get();
  KeepAliveClient client(proc.port(), proc.token());
  for (auto _ : state) {
    auto answer = client.post("/ipc/is_admin_build", "{}");
    if (answer.status != 200) state.SkipWithError("call failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoopbackInvokeRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// Events emitted by four keep-alive callers at once, counted as they arrive at one socket.
void BM_LoopbackEventsDelivered(benchmark::State& state) {
  auto& proc = shared().get();
  const int per_caller = 2000, callers = 4;
  for (auto _ : state) {
    EventClient ws(proc.port(), "/events?token=" + proc.token());
    if (!ws.open()) {
      state.SkipWithError("no event socket");
      return;
    }
    auto started = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c) {
      threads.emplace_back([&proc, per_caller] {
        KeepAliveClient client(proc.port(), proc.token());
        for (int i = 0; i < per_caller; ++i)
          client.post("/ipc/plugin:event%7Cemit", R"({"event":"bench","payload":{"i":)" + std::to_string(i) + "}}");
      });
    }
    int received = 0;
    while (received < per_caller * callers && ws.read()) ++received;
    for (auto& t : threads) t.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    if (received != per_caller * callers) state.SkipWithError("events lost");
    state.SetItemsProcessed(state.items_processed() + received);
  }
}
BENCHMARK(BM_LoopbackEventsDelivered)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Resident memory of a freshly started program after one call, once it has settled.
void BM_LoopbackIdleResidentMemory(benchmark::State& state) {
  for (auto _ : state) {
    OrloProcess proc(ORLO_EXECUTABLE);
    KeepAliveClient client(proc.port(), proc.token());
    client.post("/ipc/is_admin_build", "{}");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    state.counters["VmRSS_MiB"] = static_cast<double>(proc.rss_kib()) / 1024.0;
  }
}
BENCHMARK(BM_LoopbackIdleResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Resident memory before a burst, at its peak and once it has settled (at most 15 s later): 40
// page errors of 4 MB each (arg 0), and 30,000 calls of four callers at once with bodies of 1 B
// to 1 MB, a quarter of them page errors, the rest refused or unknown (arg 1). Settled is within
// 60 MB of before.
void BM_LoopbackMemoryAfterBurst(benchmark::State& state) {
  for (auto _ : state) {
    OrloProcess proc(ORLO_EXECUTABLE);
    KeepAliveClient(proc.port(), proc.token()).post("/ipc/is_admin_build", "{}");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long before = proc.rss_kib();
    std::atomic<long> peak = before;
    auto note_peak = [&] {
      long now = proc.rss_kib(), seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
    };
    if (state.range(0) == 0) {
      KeepAliveClient client(proc.port(), proc.token());
      const std::string body = nlohmann::json{{"message", std::string(4u << 20, 'm')}, {"stack", ""}, {"component", "Bench"}}.dump();
      for (int i = 0; i < 40; ++i) {
        client.post("/ipc/send_frontend_error", body);
        note_peak();
      }
    } else {
      std::vector<std::thread> callers;
      for (int c = 0; c < 4; ++c)
        callers.emplace_back([&, c] {
          KeepAliveClient client(proc.port(), proc.token());
          std::mt19937 rng(c);
          std::uniform_real_distribution<double> exponent(0, 6);
          const char* const targets[] = {"/ipc/send_frontend_error", "/ipc/is_admin_build", "/ipc/load_orlo_settings",
                                         "/ipc/no_such_command"};
          for (int i = 0; i < 7500; ++i) {
            const std::string text(static_cast<std::size_t>(std::pow(10.0, exponent(rng))), 'x');
            const nlohmann::json args = {{"message", text}, {"stack", ""}, {"component", "Bench"}};
            client.post(targets[rng() % 4], args.dump());
            if (i % 500 == 0) note_peak();
          }
        });
      for (auto& t : callers) t.join();
      note_peak();
    }
    const auto burst_end = Clock::now();
    long after = proc.rss_kib();
    while (after - before > 60 * 1024 && Clock::now() - burst_end < std::chrono::seconds(15)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      after = proc.rss_kib();
    }
    state.counters["before_MiB"] = static_cast<double>(before) / 1024.0;
    state.counters["peak_MiB"] = static_cast<double>(peak.load()) / 1024.0;
    state.counters["after_MiB"] = static_cast<double>(after) / 1024.0;
    state.counters["settled_s"] = std::chrono::duration<double>(Clock::now() - burst_end).count();
    if (after - before > 60 * 1024) state.SkipWithError("resident memory stayed over 60 MB above its start");
  }
}
BENCHMARK(BM_LoopbackMemoryAfterBurst)
    ->ArgName("random_calls")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

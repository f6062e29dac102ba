// Scrubbing a 4 MB message of secrets: plain text, and the messages made to slow the scan down
// (one fake of every form in prose, every form end to end, and secrets of a byte or two one after
// the other among them, see support/hostile_texts.hpp). Each should take at most twice what plain
// text takes: the counter `x_plain` is its processor time over plain text's, timed in the same
// run. Run by hand:
//   ./build/orlo_bench --benchmark_filter=Scrub
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

#include "support/hostile_texts.hpp"
#include "util/secrets/telemetry_scrub.hpp"

namespace {

constexpr std::size_t kMessageBytes = 4u << 20;

// This thread's processor time, in seconds.
double cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Plain text's processor time for one scrub, the fastest of three.
double plain_seconds() {
  const std::string text = orlo::testing::hostile_text(orlo::testing::hostile_texts()[0], kMessageBytes);
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const double start = cpu_seconds();
    benchmark::DoNotOptimize(orlo::secrets::scrub_telemetry_text(text));
    best = std::min(best, cpu_seconds() - start);
  }
  return best;
}

void BM_Scrub(benchmark::State& state, const orlo::testing::HostileText* h) {
  const std::string text = orlo::testing::hostile_text(*h, kMessageBytes);
  const double plain = plain_seconds();
  const double start = cpu_seconds();
  for (auto _ : state) benchmark::DoNotOptimize(orlo::secrets::scrub_telemetry_text(text));
  const double each = (cpu_seconds() - start) / static_cast<double>(state.iterations());
  state.counters["x_plain"] = each / plain;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

const bool registered = [] {
  for (const auto& h : orlo::testing::hostile_texts())
    benchmark::RegisterBenchmark(("Scrub/" + std::string(h.name)).c_str(), BM_Scrub, &h)->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

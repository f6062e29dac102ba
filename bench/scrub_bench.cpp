// Scrubbing a 4 MB message of secrets: plain text, and the messages made to slow the scan down
// (one fake of every form in prose, every form end to end, and secrets of a byte or two one after
// the other among them, see support/hostile_texts.hpp). Each should take at most twice what plain
// text takes. Run by hand:
//   ./build/orlo_bench --benchmark_filter=Scrub
#include <benchmark/benchmark.h>

#include "support/hostile_texts.hpp"
#include "util/secrets/telemetry_scrub.hpp"

namespace {

constexpr std::size_t kMessageBytes = 4u << 20;

void BM_Scrub(benchmark::State& state, const orlo::testing::HostileText* h) {
  const std::string text = orlo::testing::hostile_text(*h, kMessageBytes);
  for (auto _ : state) benchmark::DoNotOptimize(orlo::secrets::scrub_telemetry_text(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

const bool registered = [] {
  for (const auto& h : orlo::testing::hostile_texts())
    benchmark::RegisterBenchmark(("Scrub/" + std::string(h.name)).c_str(), BM_Scrub, &h)->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

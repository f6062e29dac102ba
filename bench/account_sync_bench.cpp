// A full sync of 1,000 clients from the fake web service into a real cache file, against
// fetching the same answers directly (the same requests, one after another, nothing stored).
// Run by hand: ./build/orlo_bench --benchmark_filter=Sync
#include <benchmark/benchmark.h>

#include "account/full_sync.hpp"
#include "account/session.hpp"
#include "account/sync_state.hpp"
#include "automations/state.hpp"
#include "db/db_state.hpp"
#include "db/keystore.hpp"
#include "db/schema.hpp"
#include "db/settings.hpp"
#include "support/fake_service.hpp"
#include "support/test_app.hpp"
#include "util/http.hpp"

namespace {

// Both benchmarks borrow one shared world, in which an App, its cache and its saved session are
// wired to the fake web service. The sync benchmark drives that App, while the other sends its
// requests straight to the service. The cache is kept between iterations, so later syncs run over
// what earlier ones stored.
constexpr int kClients = 1000;

struct SyncWorld {
  SyncWorld() {
    // Chosen before begin_session below, so that the session's tokens go to memory and not to a
    // key store of the machine.
    orlo::db::keystore_force_backend(orlo::db::KeystoreBackend::Memory);
    service.serve_business(kClients);
    app = orlo::testing::make_test_app(dir);
    auto conn = orlo::db::open_cache(dir.path());
    if (!conn || !orlo::db::create_schema(*conn)) std::abort();
    app->manage(std::make_shared<orlo::DbState>(std::move(conn).value()));
    app->manage(std::make_shared<orlo::automations::AutomationEngineState>());
    if (!orlo::db::set_setting(*app, "api_base_url", service.origin())) std::abort();
    if (!orlo::account::begin_session(*app, "access-1", "refresh-1")) std::abort();
  }
  orlo::testing::TempDir dir;
  orlo::testing::FakeService service;
  std::shared_ptr<orlo::shell::App> app;
};

SyncWorld& world() {
  // Built on the first call, which both benchmarks make before their timed loop, so setup is not
  // measured. It is never deleted, so the reference stays valid until the process ends.
  static SyncWorld* w = new SyncWorld();
  return *w;
}

void SyncFull1000Clients(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    if (auto s = orlo::account::run_full_sync(*w.app); !s) state.SkipWithError(s.error().c_str());
    state.PauseTiming();
    // Emptied with the clock stopped, so that events left by one sync neither pile up nor count
    // towards the next one's time.
    w.app->state<orlo::automations::AutomationEngineState>().events.lock()->clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kClients);
}
BENCHMARK(SyncFull1000Clients)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void SyncFetchOnly1000Clients(benchmark::State& state) {
  auto& w = world();
  const auto targets = orlo::testing::FakeService::business_targets(kClients);
  for (auto _ : state) {
    for (const auto& target : targets) {
      orlo::http::Request req;
      req.url = w.service.origin() + target;
      req.headers = {{"Authorization", "Bearer access-1"}};
      auto resp = orlo::http::send(req);
      if (!resp || resp->status != 200) state.SkipWithError("fetch failed");
      benchmark::DoNotOptimize(resp);
    }
  }
  state.SetItemsProcessed(state.iterations() * kClients);
}
BENCHMARK(SyncFetchOnly1000Clients)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

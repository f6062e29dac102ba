// Cache database throughput: writing a full client list in one transaction, and reading it
// back. Run by hand: ./build/orlo_bench --benchmark_filter=Cache
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/readers.hpp"
#include "db/schema.hpp"
#include "db/writers.hpp"

namespace {

using orlo::db::Connection;
using orlo::records::Client;

// Each benchmark works on its own database in a new temporary folder, filled with clients from
// make_clients, and prepares both outside the timed loop. The write benchmark stores the same ids
// again and again, so after its first pass it meets rows that already exist. The read benchmark
// fills the cache once and then only lists it.
constexpr int kClients = 10'000;

struct BenchDb {
  BenchDb() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and tmpl
    // holds the real folder name afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "orlo-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    auto c = orlo::db::open_cache(dir);
    if (!c) std::abort();
    conn = std::move(c).value();
    if (!orlo::db::create_schema(conn)) std::abort();
  }
  ~BenchDb() {
    // Closed before the folder is removed, so that no database file is still open. The error_code
    // form keeps a failed removal from throwing out of the destructor.
    conn.close();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
  Connection conn;
};

// Clients shaped like a sync's: a few products, sites and catalogue entries each.
std::vector<Client> make_clients(int n) {
  std::vector<Client> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    const std::string id = "client-" + std::to_string(i);
    Client c;
    c.id = id;
    // Names count down as ids count up: of 10,000 clients, client-0 is "Client 10000" and
    // client-9999 is "Client 1".
    c.name = "Client " + std::to_string(n - i);
    c.domain = id + ".example";
    c.plan = "Pro";
    c.products = {"seo", "ads", "pipewise"};
    c.status = "healthy";
    c.sites_by_product["seo"] = {{id + ".example", "Main"}, {"blog." + id + ".example", "Blog"}};
    c.product_catalog = {{"seo", "SEO", "Search visibility", "#0a0", true, "Gold", 2, "https://p.example/seo"},
                         {"ads", "Ads", "Paid search", "#a00", false, "", 0, "https://p.example/ads"}};
    out.push_back(std::move(c));
  }
  return out;
}

void CacheUpsertClients(benchmark::State& state) {
  BenchDb db;
  const auto clients = make_clients(kClients);
  for (auto _ : state) {
    if (!orlo::db::upsert_clients(db.conn, clients)) state.SkipWithError("upsert failed");
  }
  state.SetItemsProcessed(state.iterations() * kClients);
}
BENCHMARK(CacheUpsertClients)->Unit(benchmark::kMillisecond);

void CacheListClients(benchmark::State& state) {
  BenchDb db;
  if (!orlo::db::upsert_clients(db.conn, make_clients(kClients))) std::abort();
  for (auto _ : state) {
    // The list is destroyed at the end of each pass, so freeing its clients is part of the
    // measured time.
    auto list = orlo::db::list_clients(db.conn);
    if (!list || list->size() != kClients) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(state.iterations() * kClients);
}
BENCHMARK(CacheListClients)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

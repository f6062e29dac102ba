// The loopback host measured against the real executable: start-up to the first answered
// command, call round trips on one keep-alive connection, calls with large arguments beside a
// plain read of the same bytes, event delivery to a WebSocket, resident memory when idle, and
// resident memory before, at the peak of and after a burst (of calls, of calls carrying a
// million values, of tool server starts and stops, of relay frames, of job lists).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "../tests/support/event_recorder.hpp"
#include "../tests/support/http_server.hpp"
#include "../tests/support/loopback_client.hpp"
#include "../tests/support/orlo_process.hpp"
#include "../tests/support/temp_dir.hpp"
#include "../tests/support/test_app.hpp"
#include "../tests/support/ws_server.hpp"
#include "db/db_state.hpp"
#include "db/keystore.hpp"
#include "db/schema.hpp"
#include "db/settings.hpp"
#include "jobs/commands.hpp"
#include "relay/spawn.hpp"
#include "relay/state.hpp"
#include "shell/ipc.hpp"
#include "util/json_parse.hpp"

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

// A call whose arguments hold one string of the given size, answered at once
// (`is_admin_build` reads none of them): what taking in the arguments costs.
std::string large_arguments(std::size_t bytes) { return R"({"data":")" + std::string(bytes, 'A') + "\"}"; }

// The sizes of argument measured: 200 KB, 2 MB and 20 MB.
void argument_sizes(benchmark::internal::Benchmark* b) {
  b->ArgName("bytes")->Arg(200'000)->Arg(2'000'000)->Arg(20'000'000)->UseRealTime()->Unit(benchmark::kMillisecond);
}

void BM_LoopbackLargeArgument(benchmark::State& state) {
  auto& proc = shared().get();
  KeepAliveClient client(proc.port(), proc.token());
  const std::string body = large_arguments(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto answer = client.post("/ipc/is_admin_build", body);
    if (answer.status != 200) state.SkipWithError("call failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_LoopbackLargeArgument)->Apply(argument_sizes);

// The same bytes written to a plain loopback socket and read whole by a thread that answers
// one byte: the floor under the calls above.
void BM_PlainLoopbackRead(benchmark::State& state) {
  const std::size_t size = large_arguments(static_cast<std::size_t>(state.range(0))).size();
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    state.SkipWithError("no listener");
    ::close(listener);
    return;
  }
  std::thread reader([listener, size] {
    const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::vector<char> buf(1 << 20);
    for (;;) {
      std::size_t got = 0;
      while (got < size) {
        const ssize_t n = ::read(conn, buf.data(), std::min(buf.size(), size - got));
        if (n <= 0) return (void)::close(conn);
        got += static_cast<std::size_t>(n);
      }
      if (::write(conn, "k", 1) != 1) return (void)::close(conn);
    }
  });
  const int out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(out, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) state.SkipWithError("no connection");
  const std::string bytes(size, 'A');
  for (auto _ : state) {
    for (std::size_t sent = 0; sent < size;) {
      const ssize_t n = ::write(out, bytes.data() + sent, size - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    char ack = 0;
    if (::read(out, &ack, 1) != 1) state.SkipWithError("no answer");
  }
  ::close(out);
  reader.join();
  ::close(listener);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_PlainLoopbackRead)->Apply(argument_sizes);

// The two passes over a 20 MB argument in the program: the shape check alone (arg 0), and the
// whole parse, shape check included, of a text seen through a view (arg 1) and of one given up
// with room after it, as the host parses a body (arg 3); beside them nlohmann's own parser (arg 2).
void BM_ParseLargeArgument(benchmark::State& state) {
  const std::string text = large_arguments(20'000'000);
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0: benchmark::DoNotOptimize(orlo::json_shape_refusal(text, 1'000'000)); break;
      case 1: benchmark::DoNotOptimize(orlo::parse_json(text, orlo::JsonErrorDetail::Quoted, 1'000'000)); break;
      case 3: {
        state.PauseTiming();
        std::string body;
        body.reserve(text.size() + orlo::kJsonReadAhead);
        body = text;
        state.ResumeTiming();
        benchmark::DoNotOptimize(orlo::parse_json_owned(std::move(body), orlo::JsonErrorDetail::Quoted, 1'000'000));
        break;
      }
      default: benchmark::DoNotOptimize(nlohmann::json::parse(text)); break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseLargeArgument)->ArgName("pass")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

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

// Waits at most 15 s for resident memory (`rss`, KiB) to come back within 60 MB of `before`,
// and reports before, peak, after and how long settling took.
template <class Rss>
void report_settling(benchmark::State& state, long before, long peak, Rss rss) {
  const auto burst_end = Clock::now();
  long after = rss();
  while (after - before > 60 * 1024 && Clock::now() - burst_end < std::chrono::seconds(15)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    after = rss();
  }
  state.counters["before_MiB"] = static_cast<double>(before) / 1024.0;
  state.counters["peak_MiB"] = static_cast<double>(std::max(peak, after)) / 1024.0;
  state.counters["after_MiB"] = static_cast<double>(after) / 1024.0;
  state.counters["settled_s"] = std::chrono::duration<double>(Clock::now() - burst_end).count();
  if (after - before > 60 * 1024) state.SkipWithError("resident memory stayed over 60 MB above its start");
}

// A freshly started program's resident memory once it has answered a call and settled, and
// the highest seen since (noted from any thread).
struct PeakWatch {
  explicit PeakWatch(const OrloProcess& p) : proc(p) {
    KeepAliveClient(proc.port(), proc.token()).post("/ipc/is_admin_build", "{}");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    before = proc.rss_kib();
    peak = before;
  }
  void note() {
    long now = proc.rss_kib(), seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }
  const OrloProcess& proc;
  long before = 0;
  std::atomic<long> peak{0};
};

// Resident memory before a burst, at its peak and once it has settled (at most 15 s later): 40
// page errors of 4 MB each (arg 0), and 30,000 calls of four callers at once with bodies of 1 B
// to 1 MB, a quarter of them page errors, the rest refused or unknown (arg 1). Settled is within
// 60 MB of before.
void BM_LoopbackMemoryAfterBurst(benchmark::State& state) {
  for (auto _ : state) {
    OrloProcess proc(ORLO_EXECUTABLE);
    PeakWatch watch(proc);
    auto note_peak = [&] { watch.note(); };
    if (state.range(0) == 0) {
      KeepAliveClient client(proc.port(), proc.token());
      const std::string body =
          nlohmann::json{{"message", std::string(4u << 20, 'm')}, {"stack", ""}, {"component", "Bench"}}.dump();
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
    report_settling(state, watch.before, watch.peak.load(), [&] { return proc.rss_kib(); });
  }
}
BENCHMARK(BM_LoopbackMemoryAfterBurst)
    ->ArgName("random_calls")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A tool server on standard input/output that offers `count` tools with a schema each.
std::filesystem::path write_many_tools_server(const std::filesystem::path& dir) {
  const auto path = dir / "many_tools_server.mjs";
  std::ofstream(path) << R"JS(
import { createInterface } from "node:readline";
const count = Number(process.argv[2]);
const tools = [];
for (let i = 0; i < count; ++i)
  tools.push({ name: `tool_${i}`, description: `Tool number ${i}, which does one thing well`,
               inputSchema: { type: "object", properties: { text: { type: "string" }, n: { type: "number" } },
                              required: ["text"] } });
const send = (m) => process.stdout.write(JSON.stringify(m) + "\n");
createInterface({ input: process.stdin }).on("line", (line) => {
  const msg = JSON.parse(line);
  if (msg.id === undefined) return;
  if (msg.method === "initialize")
    return send({ jsonrpc: "2.0", id: msg.id, result: { protocolVersion: msg.params.protocolVersion, capabilities: { tools: {} } } });
  if (msg.method === "tools/list") return send({ jsonrpc: "2.0", id: msg.id, result: { tools } });
  send({ jsonrpc: "2.0", id: msg.id, error: { code: -32601, message: "Method not found" } });
});
)JS";
  return path;
}

// Resident memory of the program before, at the peak of and after large work (settled as
// above): forty calls whose arguments hold 999,999 values (13 MB), from four callers at once
// (arg 0), and six starts and stops of a tool server with 10,000 tools (arg 1).
void BM_LoopbackLargeWorkMemoryAfterBurst(benchmark::State& state) {
  for (auto _ : state) {
    orlo::testing::TempDir scripts;
    OrloProcess proc(ORLO_EXECUTABLE);
    PeakWatch watch(proc);
    auto note_peak = [&] { watch.note(); };
    if (state.range(0) == 0) {
      std::string body = "{";
      for (int i = 0; i < 999'998; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "\"k%07d\":0", i);
        if (i) body += ',';
        body += key;
      }
      body += '}';
      std::vector<std::thread> callers;
      for (int c = 0; c < 4; ++c)
        callers.emplace_back([&] {
          KeepAliveClient client(proc.port(), proc.token());
          for (int i = 0; i < 10; ++i) {
            if (client.post("/ipc/is_admin_build", body).status != 200) state.SkipWithError("a call failed");
            note_peak();
          }
        });
      for (auto& t : callers) t.join();
    } else {
      const auto script = write_many_tools_server(scripts.path());
      const nlohmann::json server = {{"id", "many"}, {"name", "Many tools"}, {"enabled", true}, {"command", "node"},
                                     {"args", {script.string(), "10000"}}};
      KeepAliveClient client(proc.port(), proc.token());
      const nlohmann::json settings = {{"settingsJson", nlohmann::json{{"mcpServers", {server}}}.dump()}};
      if (client.post("/ipc/save_orlo_settings", settings.dump()).status != 200) state.SkipWithError("no settings");
      for (int i = 0; i < 6; ++i) {
        auto started = client.post("/ipc/mcp_start_server", R"({"serverId":"many"})");
        if (started.status != 200) state.SkipWithError(("no start: " + started.body).c_str());
        note_peak();
        client.post("/ipc/mcp_stop_server", R"({"serverId":"many"})");
        note_peak();
      }
    }
    report_settling(state, watch.before, watch.peak.load(), [&] { return proc.rss_kib(); });
  }
}
BENCHMARK(BM_LoopbackLargeWorkMemoryAfterBurst)->ArgName("work")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// This process's resident memory (KiB): the relay runs in it.
long own_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// A frame of the relay's largest size holding nothing but empty arrays.
std::string frame_of_empty_arrays(std::size_t bytes) {
  const std::string head = R"({"payload":{"p":[)", tail = "[]]}}";
  std::string f = head;
  f.reserve(bytes);
  while (f.size() + 3 + tail.size() <= bytes) f += "[],";
  return f + tail;
}

// An application in this process with its cache, signed in (a token in memory) to the web
// service at `base`; none when the cache cannot be made.
std::shared_ptr<orlo::shell::App> signed_in_app(const orlo::testing::TempDir& dir, const std::string& base) {
  using namespace orlo;
  db::keystore_force_backend(db::KeystoreBackend::Memory);
  auto app = testing::make_test_app(dir);
  auto conn = db::open_cache(dir.path());
  if (!conn || !db::create_schema(*conn)) return nullptr;
  app->manage(std::make_shared<DbState>(std::move(conn).value()));
  (void)db::set_setting(*app, "api_base_url", base);
  (void)db::keystore_set("auth.access_token", "tok-bench");
  return app;
}

// The relay in this process (with the program's allocator), connected to a local relay
// server, given four 16 MiB frames of empty arrays (arg 0) or thirty of 1 MiB (arg 1), both
// refused, or forty frames of 800 KB holding 100,000 values each, within every bound and read
// whole (arg 2); then a marker frame it routes once the others are handled: resident memory
// before, at the peak and after, as above.
void BM_RelayFrameMemoryAfterBurst(benchmark::State& state) {
  using namespace orlo;
  for (auto _ : state) {
    testing::WsServer server;
    testing::TempDir dir;
    auto app = signed_in_app(dir, server.origin() + "/api");
    if (!app) return state.SkipWithError("no cache");
    app->manage(std::make_shared<relay::RelayState>());
    auto events = testing::EventRecorder::attach(*app);
    relay::spawn_relay(*app);
    if (!server.wait_accepted(1)) return state.SkipWithError("the relay did not connect");
    const int kind = static_cast<int>(state.range(0));
    std::string frame;
    if (kind == 2) {
      frame = R"({"type":"heartbeat.ack","payload":{"items":[)";
      for (int i = 0; i < 99'990; ++i) frame += i ? R"(,"abcde")" : R"("abcde")";
      frame += "]}}";
    } else {
      frame = frame_of_empty_arrays(kind == 0 ? build_config().relay_max_frame_bytes : 1u << 20);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long before = own_rss_kib();
    long peak = before;
    for (int i = 0; i < (kind == 0 ? 4 : kind == 1 ? 30 : 40); ++i) {
      if (!server.send(frame)) return state.SkipWithError("the relay closed the connection");
      peak = std::max(peak, own_rss_kib());
    }
    server.send(R"({"type":"command","payload":"marker"})");
    const auto limit = Clock::now() + std::chrono::seconds(60);
    while (!events->wait_for("relay-command", 1, std::chrono::milliseconds(50))) {
      peak = std::max(peak, own_rss_kib());
      if (Clock::now() > limit) return state.SkipWithError("the marker frame was not routed");
    }
    report_settling(state, before, peak, own_rss_kib);
    app.reset();
  }
}
BENCHMARK(BM_RelayFrameMemoryAfterBurst)
    ->ArgName("frames")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Twelve answers of `get_pending_jobs` of 999,987 values (76,922 jobs, 25 MB) from a local
// web service, read by the strict reader in this process (with the program's allocator), one
// after another on the calling thread: resident memory before, at the peak and after.
void BM_PendingJobsMemoryAfterBurst(benchmark::State& state) {
  using namespace orlo;
  for (auto _ : state) {
    nlohmann::json jobs = nlohmann::json::array();
    for (int i = 0; i < 76'922; ++i)
      jobs.push_back({{"id", "job-" + std::to_string(i)}, {"prompt", "Summarise the leads of today"},
                      {"job_type", "report"}, {"client_slug", ""}, {"status", "pending"}, {"priority", 1},
                      {"requires_approval", false}, {"plan_json", nullptr}, {"result_json", nullptr},
                      {"response_text", ""}, {"error_message", ""}, {"created_at", "2025-01-01T00:00:00Z"}});
    const std::string answer = jobs.dump();
    jobs = nullptr;
    testing::HttpServer service([&](const testing::HttpRequest&) { return testing::HttpResponse{.body = answer}; });
    testing::TempDir dir;
    auto app = signed_in_app(dir, service.origin() + "/");
    if (!app) return state.SkipWithError("no cache");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long before = own_rss_kib();
    long peak = before;
    for (int i = 0; i < 12; ++i) {
      shell::Invocation inv;
      inv.command = "get_pending_jobs";
      inv.args = nlohmann::json::object();
      inv.app = app;
      auto listed = jobs::cmd_get_pending_jobs(inv);
      if (!listed) return state.SkipWithError(listed.error().c_str());
      peak = std::max(peak, own_rss_kib());
    }
    report_settling(state, before, peak, own_rss_kib);
    app.reset();
  }
}
BENCHMARK(BM_PendingJobsMemoryAfterBurst)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

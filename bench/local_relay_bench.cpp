// What relaying a local model's stream to the page costs: the same scripted NDJSON stream of
// 10,000 pieces, read directly from the local model fake, and delivered by the real program
// (`chat_local`) as `chat-stream` events to a WebSocket client of the loopback host. The fake
// stamps each piece as it writes it; the reader stamps it as it arrives. Reported: the total
// time of each path (and their ratio) and the 99th percentile of a piece's send-to-arrival
// time on each path; the difference of the two is what the relay adds per piece.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "local_llm/fake_ollama.hpp"
#include "support/loopback_client.hpp"
#include "support/orlo_process.hpp"
#include "support/temp_dir.hpp"
#include "util/http.hpp"

namespace {

using json = nlohmann::json;
using orlo::testing::EventClient;
using orlo::testing::OrloProcess;
using Clock = std::chrono::steady_clock;

constexpr int kPieces = 10'000;
// The fake writes a piece every 100 µs, faster than any model produces tokens, so the relay
// is measured under a steady load rather than one burst.
constexpr auto kSpacing = std::chrono::microseconds(100);

std::string piece_line(int i, bool done) {
  return json{{"message", {{"role", "assistant"}, {"content", "p" + std::to_string(i) + " "}}}, {"done", done}}.dump() +
         "\n";
}

// The local model fake with a paced stream that records when each piece was written.
struct PacedModel {
  orlo::testing::FakeOllama fake;
  std::vector<Clock::time_point> sent = std::vector<Clock::time_point>(kPieces);

  PacedModel() {
    fake.on("/api/chat", [this](const orlo::testing::HttpRequest&) {
      orlo::testing::HttpResponse r;
      r.content_type = "application/x-ndjson";
      r.stream = [this](const std::function<bool(std::string_view)>& write) {
        auto next = Clock::now();
        for (int i = 0; i < kPieces; ++i) {
          std::this_thread::sleep_until(next);
          next += kSpacing;
          sent[i] = Clock::now();
          if (!write(piece_line(i, false))) return;
        }
        write(piece_line(kPieces, true));
      };
      return r;
    });
  }
};

// Index of a piece from its text "p<i> ".
int piece_index(std::string_view content) {
  if (content.size() < 2 || content[0] != 'p') return -1;
  return std::atoi(std::string(content.substr(1)).c_str());
}

struct Run {
  double total_s = 0;
  std::vector<double> latency_us;  // per piece, send to arrival
};

double p99(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(0.99 * static_cast<double>(v.size() - 1))];
}

void record(Run& run, const PacedModel& model, std::string_view content, Clock::time_point at) {
  const int i = piece_index(content);
  if (i >= 0 && i < kPieces)
    run.latency_us.push_back(std::chrono::duration<double, std::micro>(at - model.sent[i]).count());
}

// The stream read straight from the fake, split into lines as they arrive.
Run read_directly(PacedModel& model) {
  Run run;
  std::string pending;
  orlo::http::Request req;
  req.method = "POST";
  req.url = model.fake.origin() + "/api/chat";
  req.body = R"({"model":"bench","stream":true,"messages":[]})";
  req.idle_timeout = std::chrono::seconds(10);
  req.on_data = [&](std::string_view data) {
    const auto at = Clock::now();
    pending.append(data);
    std::size_t start = 0, nl;
    while ((nl = pending.find('\n', start)) != std::string::npos) {
      auto line = json::parse(pending.substr(start, nl - start), nullptr, false);
      start = nl + 1;
      if (!line.is_discarded()) record(run, model, line["message"]["content"].get<std::string>(), at);
    }
    pending.erase(0, start);
    return true;
  };
  const auto started = Clock::now();
  (void)orlo::http::send(req);
  run.total_s = std::chrono::duration<double>(Clock::now() - started).count();
  return run;
}

// The same stream through the program: `chat_local` over HTTP, pieces as events on the socket.
Run read_through_program(PacedModel& model, OrloProcess& proc) {
  Run run;
  EventClient events(proc.port(), "/events?token=" + proc.token());
  if (!events.open()) return run;
  const auto started = Clock::now();
  auto reply = std::async(std::launch::async, [&proc] {
    orlo::http::Request req;
    req.method = "POST";
    req.url = proc.origin() + "/ipc/chat_local";
    req.headers = {{"Authorization", "Bearer " + proc.token()}, {"Content-Type", "application/json"}};
    req.body = json{{"message", "stream"},
                    {"conversationId", "bench"},
                    {"history", json::array()},
                    {"siteDomain", ""},
                    {"siteProducts", json::array()}}
                   .dump();
    req.timeout = std::chrono::seconds(120);
    return orlo::http::send(req);
  });
  while (auto text = events.read()) {
    const auto at = Clock::now();
    auto e = json::parse(*text, nullptr, false);
    if (e.is_discarded()) continue;
    if (e["event"] == "chat-stream") record(run, model, e["payload"]["content"].get<std::string>(), at);
    if (e["event"] == "chat-stream-done") break;
  }
  run.total_s = std::chrono::duration<double>(Clock::now() - started).count();
  (void)reply.get();
  return run;
}

void BM_LocalStreamRelay(benchmark::State& state) {
  PacedModel model;
  orlo::testing::TempDir home;
  const auto overrides = home.path() / "overrides.json";
  std::ofstream(overrides) << json{{"ollama_origin", model.fake.origin()}}.dump();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orlo-bench-bus", 1);
  OrloProcess proc(ORLO_TESTHOST, {"--serve", "--overrides", overrides.string()}, std::chrono::seconds(20),
                   home.path());
  Run direct, relayed;
  for (auto _ : state) {
    direct = read_directly(model);
    relayed = read_through_program(model, proc);
    state.SetIterationTime(relayed.total_s);
  }
  if (relayed.latency_us.size() != static_cast<std::size_t>(kPieces) ||
      direct.latency_us.size() != static_cast<std::size_t>(kPieces)) {
    state.SkipWithError("pieces were lost");
    return;
  }
  state.counters["direct_s"] = direct.total_s;
  state.counters["relayed_s"] = relayed.total_s;
  state.counters["ratio"] = relayed.total_s / direct.total_s;
  state.counters["direct_p99_us"] = p99(direct.latency_us);
  state.counters["relayed_p99_us"] = p99(relayed.latency_us);
  state.counters["added_p99_us"] = p99(relayed.latency_us) - p99(direct.latency_us);
}
BENCHMARK(BM_LocalStreamRelay)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

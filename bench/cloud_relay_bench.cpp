// A cloud model's streamed answer relayed to the page: the same scripted server-sent-events
// stream of 10,000 pieces read directly from the fake provider, and delivered through the real
// program (`chat_cloud` on an OpenAI-compatible provider) as `chat-stream` events to a
// WebSocket client of the loopback host. Each piece carries the time it was sent, so both
// readers measure per-piece latency; the counters give the ratio of the totals and the p99
// latency the relay adds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/http_server.hpp"
#include "../tests/support/loopback_client.hpp"
#include "../tests/support/orlo_process.hpp"
#include "util/http.hpp"

namespace {

using orlo::testing::EventClient;
using orlo::testing::HttpRequest;
using orlo::testing::HttpResponse;
using orlo::testing::HttpServer;
using orlo::testing::KeepAliveClient;
using orlo::testing::OrloProcess;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

// Each iteration reads the scripted stream twice, first straight from the provider and then
// through the program, and both readers pass every piece's text to take_piece, which fills a Run.
// The provider runs in this process, so a piece is stamped and read against the same steady clock.
// The benchmark compares the two Runs only when neither has lost a piece.
constexpr int kPieces = 10'000;

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Every piece is one data line whose text is the send time in nanoseconds and a space.
HttpResponse scripted_stream(const HttpRequest&) {
  HttpResponse r;
  r.content_type = "text/event-stream";
  r.stream = [](const std::function<bool(std::string_view)>& write) {
    for (int i = 0; i < kPieces; ++i) {
      json chunk = {{"choices", {{{"index", 0}, {"delta", {{"content", std::to_string(now_ns()) + " "}}}}}}};
      // A refused write ends the script early; the reader then holds fewer than kPieces samples,
      // which the benchmark reports as an error.
      if (!write("data: " + chunk.dump() + "\n\n")) return;
    }
    write("data: [DONE]\n\n");
  };
  return r;
}

struct Run {
  double seconds = 0;
  std::vector<double> latency_us;
};

// Takes a copy because it sorts. With 10,000 samples the index is 9,900, so 99 larger values lie
// above the result. The empty case returns first, since size() - 1 would wrap around.
double p99(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(v.size() * 0.99))];
}

// Expects one stamp per call: atoll stops at the space, so two pieces merged into one text would
// give one sample and fail the later count. A text of "5000000 " read at 5,250,000 ns gives 250
// µs.
void take_piece(std::string_view content, Run& run) {
  if (content.empty()) return;
  const long long sent = std::atoll(std::string(content).c_str());
  run.latency_us.push_back(static_cast<double>(now_ns() - sent) / 1000.0);
}

Run read_directly(const std::string& url) {
  Run run;
  std::string pending;
  orlo::http::Request req;
  req.method = "POST";
  req.url = url;
  req.body = "{}";
  req.on_data = [&](std::string_view piece) {
    pending.append(piece);
    // Data can arrive cut anywhere, so only whole lines are taken and an unfinished tail waits in
    // pending for the next call. The erase sits in the loop header so that it also runs after
    // continue; line points into pending and is dead once it has run.
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
      std::string_view line(pending.data(), nl);
      // Passes over the blank lines between events and the closing [DONE], which is not JSON.
      if (!line.starts_with("data: {")) continue;
      take_piece(json::parse(line.substr(6))["choices"][0]["delta"]["content"].get<std::string>(), run);
    }
    return true;
  };
  const auto started = Clock::now();
  (void)orlo::http::send(req);
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return run;
}

Run read_through_program(OrloProcess& proc) {
  Run run;
  // Opened before the call is made, so that the first pieces find a listener; connecting is
  // therefore outside the measured time.
  EventClient ws(proc.port(), "/events?token=" + proc.token());
  const auto started = Clock::now();
  // The call gets its own thread so that this one can read events while the answer is still being
  // produced; otherwise waiting in post would add to the latencies.
  std::thread caller([&proc] {
    KeepAliveClient client(proc.port(), proc.token());
    client.post("/ipc/chat_cloud", json{{"message", "go"},
                                        {"conversationId", "bench"},
                                        {"history", json::array()},
                                        {"providerId", "openai"},
                                        {"siteDomain", ""},
                                        {"siteProducts", json::array()}}
                                       .dump());
  });
  while (auto text = ws.read()) {
    json e = json::parse(*text);
    if (e["event"] == "chat-stream") take_piece(e["payload"]["content"].get<std::string>(), run);
    if (e["event"] == "chat-stream-done") break;
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  // Joined after the time is taken, so a late HTTP reply does not count. The thread must be joined
  // before it is destroyed, or the process would terminate.
  caller.join();
  return run;
}

void BM_CloudStreamRelayedAsEvents(benchmark::State& state) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orlo-bench-bus", 1);
  // Declared before proc, so it is destroyed after it and the program has its provider for as long
  // as it runs.
  HttpServer provider(scripted_stream);
  const std::string url = provider.origin() + "/v1/chat/completions";
  OrloProcess proc(ORLO_EXECUTABLE);
  KeepAliveClient setup(proc.port(), proc.token());
  // Points the "openai" provider at the same URL that read_directly uses; the providerId must
  // match the one sent with chat_cloud.
  setup.post("/ipc/save_cloud_provider",
             json{{"providerId", "openai"}, {"apiKey", "bench-key"}, {"model", "m"}, {"baseUrl", url}}.dump());

  for (auto _ : state) {
    Run direct = read_directly(url);
    Run relayed = read_through_program(proc);
    if (direct.latency_us.size() != kPieces || relayed.latency_us.size() != kPieces) {
      state.SkipWithError("pieces lost");
      return;
    }
    // Only the relayed read becomes the iteration's time. The counters are overwritten on each
    // pass, so the report shows those of the last one.
    state.SetIterationTime(relayed.seconds);
    state.counters["direct_ms"] = direct.seconds * 1000;
    state.counters["relayed_ms"] = relayed.seconds * 1000;
    state.counters["ratio"] = relayed.seconds / direct.seconds;
    state.counters["direct_p99_us"] = p99(direct.latency_us);
    state.counters["relayed_p99_us"] = p99(relayed.latency_us);
    // The difference between two percentiles, not the percentile of each piece's own delay.
    state.counters["added_p99_us"] = p99(relayed.latency_us) - p99(direct.latency_us);
  }
}
BENCHMARK(BM_CloudStreamRelayedAsEvents)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

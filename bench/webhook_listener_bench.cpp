// The local webhook listener in process: accepted calls per second with 50 clients at once
// (each call its own connection, as webhook senders do), and the same while a client trickles
// one byte a second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "../tests/support/test_app.hpp"
#include "../tests/webhooks/raw_client.hpp"
#include "automations/state.hpp"
#include "db/db_state.hpp"
#include "db/schema.hpp"
#include "webhooks/listener.hpp"
#include "webhooks/state.hpp"

namespace {

using namespace orlo;

// One fixture serves the threads of both benchmarks: an app on a temporary folder, a cache with
// one incoming webhook, and the ready text of a request that calls it. The row's id is the last
// part of the request's path and its secret is the X-Webhook-Secret header, so change them
// together.
struct Listener {
  testing::TempDir dir;
  std::shared_ptr<shell::App> app;
  int port = 0;
  std::string request;

  Listener() {
    app = testing::make_test_app(dir);
    auto conn = db::open_cache(dir.path());
    (void)db::create_schema(*conn);
    (void)conn->exec(
        "INSERT INTO webhooks (id, name, direction, secret) VALUES ('bench', 'bench', 'incoming', '0123456789abcdef')");
    // The connection is moved away here, so the schema and the webhook's row have to be written
    // before this line.
    app->manage(std::make_shared<DbState>(std::move(conn).value()));
    app->manage(std::make_shared<automations::AutomationEngineState>());
    app->manage(std::make_shared<webhooks::WebhookState>());
    (void)webhooks::start_listener(*app, 0);
    // The listener was started with port 0, so the port to call is known only from its status.
    port = webhooks::listener_status(*app)["port"].get<int>();
    const std::string body = R"({"order":1234,"total":"19.99"})";
    request = "POST /webhook/bench HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Webhook-Secret: 0123456789abcdef\r\n"
              "Content-Type: application/json\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  void drain_queue() { app->state<automations::AutomationEngineState>().events.lock()->clear(); }
};

Listener& listener() {
  static Listener* l = new Listener();
  return *l;
}

void calls(benchmark::State& state) {
  auto& l = listener();
  for (auto _ : state) {
    if (testing::status_line(testing::roundtrip(l.port, l.request)) != "HTTP/1.1 200 OK")
      state.SkipWithError("a call was not accepted");
  }
  state.SetItemsProcessed(state.iterations());
  // The library holds the threads at the end of the timed loop until the last one is done, so
  // thread 0 clears the events when no timed call is running.
  if (state.thread_index() == 0) l.drain_queue();
}

void BM_WebhookListener50Clients(benchmark::State& state) { calls(state); }
BENCHMARK(BM_WebhookListener50Clients)->Threads(50)->UseRealTime()->MinTime(2.0);

// The same load while one client sends its request a byte a second.
void BM_WebhookListener50ClientsWithSlowClient(benchmark::State& state) {
  static std::atomic<bool> stop{false};
  static std::unique_ptr<std::thread> trickle;
  if (state.thread_index() == 0) {
    stop = false;
    trickle = std::make_unique<std::thread>([] {
      testing::RawClient slow(listener().port);
      for (char c : listener().request) {
        if (stop || !slow.send(std::string(1, c))) break;
        // The second is slept in ten parts of 100 ms, so `stop` is noticed quickly and the join
        // does not wait out a full second.
        for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  calls(state);
  if (state.thread_index() == 0) {
    stop = true;
    // The function runs again for each trial, and replacing a thread that was not joined would end
    // the program.
    trickle->join();
  }
}
BENCHMARK(BM_WebhookListener50ClientsWithSlowClient)->Threads(50)->UseRealTime()->MinTime(2.0);

}  // namespace

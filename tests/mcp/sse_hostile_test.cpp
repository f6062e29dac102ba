// Hostile tool servers over server-sent events: a tool call whose POST answer is cut, malformed,
// nested too deep, huge, not UTF-8, never sent, or whose answer was promised on a stream that
// stays silent, floods or sends an endless line, ends with a bounded error text within the
// time-out, while another server keeps answering. A slow answer on a stream that outlives the
// HTTP time-out is still taken.
#include <gtest/gtest.h>

#include <future>

#include "mcp/jsonrpc.hpp"
#include "mcp/sse_transport.hpp"
#include "mcp/start.hpp"
#include "mcp_fixture.hpp"
#include "support/heap_bytes.hpp"
#include "support/hostile_peer.hpp"
#include "support/time_scale.hpp"
#include "util/build_config.hpp"

namespace orlo::testing {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string event(const json& message) { return "data: " + message.dump() + "\n\n"; }

// A server that announces its endpoint and answers the handshake in the POST bodies; the tool
// call gets `call` (a POST answer), and the stream continues with `stream_after` once a call
// has come (held open afterwards until the test ends).
class HostileSse {
 public:
  using Answer = std::function<HttpResponse(HoldGate&, const json& request)>;
  HostileSse(Answer call, std::function<void(const std::function<bool(std::string_view)>&, HoldGate&)> stream_after)
      : call_(std::move(call)), stream_after_(std::move(stream_after)) {}
  ~HostileSse() {
    {
      std::lock_guard lk(mu_);
      closing_ = true;
      cv_.notify_all();
    }
    gate_.release();
  }
  std::string origin() const { return server_.origin(); }

 private:
  HttpResponse respond(const HttpRequest& req) {
    if (req.method == "GET") {
      HttpResponse r;
      r.content_type = "text/event-stream";
      r.stream = [this](const std::function<bool(std::string_view)>& write) {
        if (!write("event: endpoint\ndata: /messages\n\n")) return;
        {
          std::unique_lock lk(mu_);
          cv_.wait_for(lk, 30s, [&] { return called_ || closing_; });
        }
        if (stream_after_) stream_after_(write, gate_);
        gate_.hold();
      };
      return r;
    }
    json msg = json::parse(req.body, nullptr, false);
    if (!msg.contains("id")) return {202, ""};
    const json id = msg["id"];
    if (msg["method"] == "initialize")
      return {200, json{{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"capabilities", json::object()}}}}.dump()};
    if (msg["method"] == "tools/list")
      return {200, json{{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"tools", {{{"name", "t"}}}}}}}.dump()};
    {
      std::lock_guard lk(mu_);
      called_ = true;
      cv_.notify_all();
    }
    return call_(gate_, msg);
  }

  Answer call_;
  std::function<void(const std::function<bool(std::string_view)>&, HoldGate&)> stream_after_;
  HoldGate gate_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool called_ = false;
  bool closing_ = false;
  HttpServer server_{[this](const HttpRequest& r) { return respond(r); }};
};

json result_for(const json& request) {
  return {{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", {{"content", {{{"type", "text"}, {"text", "ok"}}}}}}};
}

class McpSseHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = build_config();
    // Scaled for the sanitizers: an endless stream must reach its size bound before the time-out.
    build_config().mcp_response_timeout = 300ms * kTimeScale;
    build_config().http_timeout = 500ms * kTimeScale;
    build_config().http_max_body = 1 << 20;
  }
  void TearDown() override { build_config() = saved_; }
  BuildConfig saved_;
};

TEST_F(McpSseHostile, EveryHostileAnswerEndsTheCallWithABoundedErrorInTime) {
  using Stream = std::function<void(const std::function<bool(std::string_view)>&, HoldGate&)>;
  struct Case {
    std::string name;
    HostileSse::Answer call;
    Stream stream;
    std::string error;
  };
  const auto accepted = [](HoldGate&, const json&) { return HttpResponse{202, ""}; };
  const std::string timed_out = "SSE tool call failed: " + mcp::response_timeout_text();
  const std::string unreadable = "MCP server 'Remote' sent a message that could not be read (details: ";
  const std::string not_utf8 = unreadable + "not valid UTF-8: `";
  const auto not_utf8_answer = [](const json& r) {
    return "{\"jsonrpc\":\"2.0\",\"id\":" + r["id"].dump() + ",\"result\":\"\xff\xc0\"}";
  };
  // The answer promised on the stream comes as `data`, then the event ends.
  const auto on_stream = [](std::string data) {
    return [data](const std::function<bool(std::string_view)>& write, HoldGate&) { write("data: " + data + "\n\n"); };
  };
  const std::vector<Case> cases = {
      {"truncated", [](HoldGate&, const json& r) { return HttpResponse{200, result_for(r).dump().substr(0, 30)}; },
       nullptr, unreadable},
      {"malformed", [](HoldGate&, const json&) { return HttpResponse{200, "{jsonrpc: 2.0,}"}; }, nullptr, unreadable},
      {"deeply nested", [](HoldGate&, const json&) { return HttpResponse{200, deeply_nested()}; }, nullptr,
       unreadable + "nested deeper than"},
      {"not UTF-8", [=](HoldGate&, const json& r) { return HttpResponse{200, not_utf8_answer(r)}; }, nullptr,
       not_utf8},
      {"stream answers with malformed JSON", accepted, on_stream("{\"jsonrpc\":\"2.0\",\"id\":3,"), unreadable},
      {"stream answers with invalid UTF-8", accepted, on_stream(not_utf8_answer(json{{"id", 3}})), not_utf8},
      {"huge", [](HoldGate&, const json&) { return HttpResponse{200, std::string(2 << 20, ' ')}; }, nullptr,
       "SSE tool call failed: the server's answer was not read: it exceeds 1048576 bytes"},
      {"no answer to the POST",
       [](HoldGate&, const json&) { return HttpResponse{.delay = 1500ms * kTimeScale}; }, nullptr,
       "SSE tool call failed: "},
      {"stream stays silent", accepted, nullptr, timed_out},
      {"stream floods other answers",
       accepted,
       [](const auto& write, HoldGate&) {
         for (int i = 0; i < 20'000; ++i)
           if (!write(event({{"jsonrpc", "2.0"}, {"id", 1'000'000 + i}, {"result", json::object()}}))) return;
       },
       timed_out},
      {"stream sends an endless line",
       accepted,
       [](const auto& write, HoldGate&) {
         const std::string block(64 * 1024, 'x');
         for (int i = 0; i < 1000 && write(block); ++i) {
         }
       },
       "SSE tool call failed: the event stream ended: an event of the stream exceeds 1048576 bytes"},
      {"stream sends an endless event",
       accepted,
       [](const auto& write, HoldGate&) {
         const std::string line = "data: " + std::string(1000, 'd') + "\n";
         for (int i = 0; i < 100'000 && write(line); ++i) {
         }
       },
       "SSE tool call failed: the event stream ended: an event of the stream exceeds 1048576 bytes"},
  };
  HostileSse good([](HoldGate&, const json& r) { return HttpResponse{200, result_for(r).dump()}; }, nullptr);
  auto other = mcp::start_mcp_server(sse_config(good.origin()), {});
  ASSERT_TRUE(other) << other.error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostileSse peer(c.call, c.stream);
    auto server = mcp::start_mcp_server(sse_config(peer.origin()), {});
    ASSERT_TRUE(server) << server.error();
    const auto t0 = Clock::now();
    auto call = std::async(std::launch::async, [&] { return (*server)->call_tool("t", json::object()); });
    if (call.wait_for(0ms) != std::future_status::ready) {
      auto fine = (*other)->call_tool("t", json::object());
      ASSERT_TRUE(fine) << fine.error();
      EXPECT_EQ(fine->content.at(0).text, "ok");
    }
    auto r = call.get();
    expect_short_error(r, c.error, Clock::now() - t0, 500ms * kTimeScale);
    (*server)->stop();
  }
  (*other)->stop();
}

TEST_F(McpSseHostile, AnAnswerOnTheStreamAfterTheHttpTimeOutIsTaken) {
  // The stream outlives the HTTP client's time-out for a whole exchange.
  build_config().http_timeout = 300ms;
  build_config().mcp_response_timeout = 3s;
  std::promise<json> asked;
  auto asked_f = asked.get_future().share();
  HostileSse peer(
      [&](HoldGate&, const json& r) {
        asked.set_value(r);
        return HttpResponse{202, ""};
      },
      [asked_f](const auto& write, HoldGate& gate) {
        gate.hold(600ms);  // the peer is slow: longer than the HTTP time-out
        write(event(result_for(asked_f.get())));
      });
  auto server = mcp::start_mcp_server(sse_config(peer.origin()), {});
  ASSERT_TRUE(server) << server.error();
  auto r = (*server)->call_tool("t", json::object());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->content.at(0).text, "ok");
  (*server)->stop();
}

TEST_F(McpSseHostile, AnswersNoCallWaitsForAreDropped) {
  // The 18 MB of late answers below are streamed and read within the call's time-out.
  build_config().mcp_response_timeout = 20s * kTimeScale;
  std::promise<void> late;
  auto late_f = late.get_future().share();
  constexpr int kAnswered = 20;  // calls answered in their POST bodies: ids 3 to 22
  HostileSse peer(
      [](HoldGate&, const json& r) {
        return r["params"]["name"] == "wait" ? HttpResponse{202, ""} : HttpResponse{200, result_for(r).dump()};
      },
      [late_f](const auto& write, HoldGate&) {
        if (late_f.wait_for(30s) != std::future_status::ready) return;
        // Each answered call is answered again, at length, before the waiting call's answer.
        const std::string text(900'000, 'x');
        for (int id = 3; id < 3 + kAnswered; ++id)
          if (!write(event({{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"content", {{{"type", "text"}, {"text", text}}}}}}})))
            return;
        write(event(result_for(json{{"id", 3 + kAnswered}})));
      });
  auto server = mcp::start_mcp_server(sse_config(peer.origin()), {});
  ASSERT_TRUE(server) << server.error();
  for (int i = 0; i < kAnswered; ++i) ASSERT_TRUE((*server)->call_tool("t", json::object()));
  const auto before = heap_bytes();
  late.set_value();
  auto r = (*server)->call_tool("wait", json::object());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->content.at(0).text, "ok");
  // Kept, the late answers would hold about 18 MB.
  EXPECT_LT(static_cast<long long>(heap_bytes()) - static_cast<long long>(before), 6ll << 20);
  (*server)->stop();
}

}  // namespace
}  // namespace orlo::testing

// Tool servers over HTTP with server-sent events, against a node server in each of the two
// forms (answers in the POST bodies; answers on the open event stream) and failing ones.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "mcp/sse_transport.hpp"
#include "mcp/start.hpp"
#include "mcp_fixture.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"
#include "util/build_config.hpp"

namespace orlo::testing {
namespace {

using json = nlohmann::json;

TEST(McpSse, BothFormsHandshakeAndCallToolsWithIdsFromThree) {
  for (std::string mode : {"answer-in-post", "stream"}) {
    SCOPED_TRACE(mode);
    SseFixture peer(mode);
    auto started = mcp::start_mcp_server(sse_config(peer.origin() + "//"), {});
    ASSERT_TRUE(started) << started.error();
    auto server = std::dynamic_pointer_cast<mcp::SseServer>(*started);
    EXPECT_EQ(server->endpoint(), peer.origin() + (mode == "stream" ? "/messages?sessionId=abc" : "/rpc?session=7"));
    ASSERT_EQ(server->tools().size(), 1u);
    EXPECT_EQ(server->tools()[0].name, "echo");
    for (std::uint64_t id : {3, 4}) {
      auto r = server->call_tool("echo", {{"n", id}});
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(json::parse(*r->content[0].text), (json{{"id", id}, {"args", {{"n", id}}}}));
    }
    auto seen = server->call_tool("handshake", json::object());
    ASSERT_TRUE(seen) << seen.error();
    EXPECT_EQ(json::parse(seen->content.at(0).text.value_or("null")),
              json::parse(R"(["initialize","notifications/initialized","tools/list","tools/call","tools/call","tools/call"])"))
        << "the whole handshake, in order";
    server->stop();
  }
}

TEST(McpSse, FailingServersGiveTheStartsErrorTexts) {
  BuildConfig saved = build_config();
  // Long enough for a refusing peer to answer on a loaded machine; the silent one waits it out.
  build_config().mcp_endpoint_timeout = std::chrono::milliseconds(2000);
  struct Case {
    std::string mode;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"missing", "SSE server 'Remote' returned status 404 Not Found"},
           {"silent", "SSE server 'Remote' timed out waiting for endpoint"},
           {"foreign", "SSE server 'Remote' announced an endpoint outside its origin: http://elsewhere.invalid/rpc"},
       }) {
    SseFixture peer(c.mode);
    auto r = mcp::start_mcp_server(sse_config(peer.origin()), {});
    ASSERT_FALSE(r) << c.mode;
    EXPECT_EQ(r.error(), c.error);
  }
  build_config() = saved;
  auto r = mcp::start_mcp_server(sse_config("http://127.0.0.1:1"), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().substr(0, 31), "SSE connect failed for 'Remote'");
}

TEST(McpSse, AnAddressEndingInSseIsTheStreamAndTheEndpointPathIsFromTheHostsRoot) {
  SseFixture peer("nested");
  for (const std::string url : {"/mcp/sse", "/mcp/sse/", "/mcp"}) {
    SCOPED_TRACE(url);
    auto started = mcp::start_mcp_server(sse_config(peer.origin() + url), {});
    ASSERT_TRUE(started) << started.error();
    auto server = std::dynamic_pointer_cast<mcp::SseServer>(*started);
    EXPECT_EQ(server->endpoint(), peer.origin() + "/mcp/messages?sessionId=abc");
    auto r = server->call_tool("echo", {{"n", 1}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(json::parse(*r->content[0].text), (json{{"id", 3}, {"args", {{"n", 1}}}}));
    server->stop();
  }
}

// The paths /sse and /messages are joined to the address's path, its query (and fragment) kept
// after them; a path that ends in /sse already is the stream's, whatever the query holds.
TEST(McpSse, AQueryInTheAddressStaysAfterTheJoinedPaths) {
  // The stream names no endpoint and ends: messages go to the address's own /messages.
  HttpServer peer([](const HttpRequest& req) {
    if (req.method == "GET") return HttpResponse{200, "event: endpoint\n: none\n\n", "text/event-stream"};
    const json msg = json::parse(req.body, nullptr, false);
    if (!msg.contains("id")) return HttpResponse{202, ""};
    json result = msg["method"] == "initialize" ? json{{"protocolVersion", "2024-11-05"}} : json{{"tools", json::array()}};
    return HttpResponse{200, json{{"jsonrpc", "2.0"}, {"id", msg["id"]}, {"result", result}}.dump()};
  });
  struct Case {
    std::string address;  // after the origin
    std::string stream;   // the GET's target
    std::string messages;  // the POSTs'
  };
  const std::vector<Case> cases = {
      {"/v/q/sse?key=abc", "/v/q/sse?key=abc", "/v/q/messages?key=abc"},
      {"/v/q?key=abc", "/v/q/sse?key=abc", "/v/q/messages?key=abc"},
      {"/v/q/?key=abc", "/v/q/sse?key=abc", "/v/q/messages?key=abc"},
      {"/v/q/sse/?key=a%2Fb&x=1", "/v/q/sse?key=a%2Fb&x=1", "/v/q/messages?key=a%2Fb&x=1"},
      // A query that ends in /sse says nothing of the path.
      {"/v/q?next=/sse", "/v/q/sse?next=/sse", "/v/q/messages?next=/sse"},
      {"/v/sse/x?k=sse", "/v/sse/x/sse?k=sse", "/v/sse/x/messages?k=sse"},
      {"/v/q/sse?key=abc#part", "/v/q/sse?key=abc", "/v/q/messages?key=abc"},
      {"/v/q#part", "/v/q/sse", "/v/q/messages"},
      {"/v/q/sse", "/v/q/sse", "/v/q/messages"},
      {"", "/sse", "/messages"},
      {"?key=abc", "/sse?key=abc", "/messages?key=abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const std::size_t before = peer.requests().size();
    auto started = mcp::start_mcp_server(sse_config(peer.origin() + c.address), {});
    ASSERT_TRUE(started) << started.error();
    (*started)->stop();
    const auto requests = peer.requests();
    ASSERT_GE(requests.size(), before + 2);
    EXPECT_EQ(requests[before].target, c.stream);
    for (std::size_t i = before + 1; i < requests.size(); ++i) EXPECT_EQ(requests[i].target, c.messages);
  }
}

// A server that drops the session while its stream stays open is gone: the ping sent after the
// liveness interval without a call, or the next call, finds the session unknown and ends the
// server with the server's words. Timed, so twenty times.
TEST(McpSse, ASessionTheServerDroppedEndsTheServerWithinTheLivenessBound) {
  BuildConfig saved = build_config();
  build_config().mcp_liveness_interval = std::chrono::milliseconds(200);
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    ForgetfulSse peer;
    auto started = mcp::start_mcp_server(sse_config(peer.origin()), {});
    ASSERT_TRUE(started) << started.error();
    auto& server = **started;
    std::promise<void> ended;
    server.on_end([&ended] { ended.set_value(); });
    // A call keeps it busy; then it idles, with its session known, past the interval.
    ASSERT_TRUE(server.call_tool("t", json::object()));
    if (run == 0) {
      for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
           peer.pings() < 2 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_GE(peer.pings(), 2) << "an idle server is not pinged";
      ASSERT_FALSE(server.end_reason()) << "a session still known ended the server";
    }
    const auto forgot = std::chrono::steady_clock::now();
    peer.forget();
    if (run % 2 == 1) {
      // The call that finds the session unknown says so at once.
      auto r = server.call_tool("t", json::object());
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), kSessionEndedText);
    }
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - forgot,
              build_config().mcp_liveness_interval + std::chrono::milliseconds(1500) * kTimeScale);
    EXPECT_EQ(server.end_reason(), kSessionEndedText);
    server.stop();
  }
  build_config() = saved;
}

// The endpoint event's data is a URL reference, resolved against the stream's address; one that
// leads to another origin (scheme, host or port) is refused before anything is sent there.
TEST(McpSse, TheEndpointIsResolvedAgainstTheStreamAndKeptToItsOrigin) {
  std::mutex mu;
  std::string announced;  // the endpoint event's data line; "{origin}" stands for the peer's
  HttpServer peer([&](const HttpRequest& req) {
    if (req.method == "GET" && req.target == "/a/b/sse") {
      std::lock_guard lk(mu);
      return HttpResponse{200, "event: endpoint\n" + announced + "\n\n", "text/event-stream"};
    }
    const json msg = json::parse(req.body);
    if (!msg.contains("id")) return HttpResponse{202, ""};
    json result = msg["method"] == "initialize"
                      ? json{{"protocolVersion", "2024-11-05"}, {"capabilities", json::object()}}
                      : json{{"tools", json::array()}};
    return HttpResponse{200, json{{"jsonrpc", "2.0"}, {"id", msg["id"]}, {"result", result}}.dump()};
  });
  const std::string origin = peer.origin();
  const std::string port = std::to_string(peer.port());
  struct Case {
    std::string line;
    std::string endpoint;  // empty: refused
  };
  const std::vector<Case> cases = {
      {"data: /messages?sessionId=1", "/messages?sessionId=1"},
      {"data:/messages", "/messages"},
      {"data: messages?sid=1", "/a/b/messages?sid=1"},
      {"data:../messages", "/a/messages"},
      {"data: ./m/../n", "/a/b/n"},
      {"data: ?sid=2", "/a/b/sse?sid=2"},
      {"data: //127.0.0.1:" + port + "/x/y", "/x/y"},
      {"data: " + origin + "/abs", "/abs"},
      {"data: //127.0.0.2:1/messages", ""},
      {"data: //127.0.0.1:1/messages", ""},
      {"data: //user@127.0.0.1:" + port + "/messages", ""},
      {"data: https://127.0.0.1:" + port + "/messages", ""},
      {"data: http://elsewhere.invalid/rpc", ""},
      {"data: mailto:someone", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    {
      std::lock_guard lk(mu);
      announced = c.line;
    }
    const std::size_t before = peer.requests().size();
    auto started = mcp::start_mcp_server(sse_config(origin + "/a/b/sse"), {});
    const auto requests = peer.requests();
    if (c.endpoint.empty()) {
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error().rfind("SSE server 'Remote' announced an endpoint outside its origin: ", 0), 0u)
          << started.error();
      EXPECT_EQ(requests.size(), before + 1) << "only the stream was asked for";
      continue;
    }
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(std::dynamic_pointer_cast<mcp::SseServer>(*started)->endpoint(), origin + c.endpoint);
    ASSERT_GT(requests.size(), before + 1);
    EXPECT_EQ(requests[before + 1].target, c.endpoint) << "the handshake's first POST";
    (*started)->stop();
  }
}

TEST(McpSse, AServerKilledIsReportedEndedInBothForms) {
  struct Case {
    std::string mode;
    std::string error;  // of the call after the kill
  };
  for (const Case& c : std::vector<Case>{
           {"answer-in-post", "SSE tool call failed: the server could not be reached"},
           {"stream", "SSE tool call failed: "},
       }) {
    SCOPED_TRACE(c.mode);
    SseFixture peer(c.mode);
    auto started = mcp::start_mcp_server(sse_config(peer.origin()), {});
    ASSERT_TRUE(started) << started.error();
    auto& server = **started;
    std::promise<void> ended;
    server.on_end([&ended] { ended.set_value(); });
    peer.kill();
    auto r = server.call_tool("echo", json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error);
    EXPECT_EQ(ended.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    server.stop();
  }
}

TEST(McpSse, StreamWithoutEndpointUsesMessagesAndAnEmptyInitAnswerFails) {
  // The stream ends without a data line; the endpoint falls back to /messages, whose empty
  // 202 answer is not a JSON answer.
  HttpServer peer([](const HttpRequest& req) {
    if (req.target == "/sse") return HttpResponse{200, "event: endpoint\n: no endpoint here\n\n", "text/event-stream"};
    return HttpResponse{202, "", "text/plain"};
  });
  auto r = mcp::start_mcp_server(sse_config(peer.origin()), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().substr(0, 31), "SSE init response parse error: ");
  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/messages");
  EXPECT_EQ(requests[1].headers["content-type"], "application/json");
  auto init = json::parse(requests[1].body);
  EXPECT_EQ(init["id"], 1);
  EXPECT_EQ(init["params"]["protocolVersion"], "2024-11-05");
  EXPECT_EQ(init["params"]["clientInfo"], (json{{"name", "orlo-desktop"}, {"version", "0.1.0"}}));
}

TEST(McpSse, StopEndsARunningCallAndServerRequestsOnTheStreamAreAnswered) {
  TempDir dir;
  SseFixture peer("stream");
  auto started = mcp::start_mcp_server(sse_config(peer.origin()), {});
  ASSERT_TRUE(started) << started.error();
  expect_server_requests_answered(**started);
  expect_cancel_ends_held_call(**started, dir, 4);
  (*started)->stop();
}

TEST(McpSse, AnErrorStatusEndsTheCallAndAStreamThatEndsEndsTheServer) {
  SseFixture peer("stream");
  auto started = mcp::start_mcp_server(sse_config(peer.origin()), {});
  ASSERT_TRUE(started) << started.error();
  auto& server = **started;
  auto refused = server.call_tool("refuse", json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "SSE tool call failed: returned status 500 Internal Server Error");

  std::promise<void> ended;
  server.on_end([&ended] { ended.set_value(); });
  auto gone = server.call_tool("vanish", json::object());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().substr(0, 45), "SSE tool call failed: the event stream ended:");
  EXPECT_EQ(ended.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  server.stop();
}

}  // namespace
}  // namespace orlo::testing

// Tool servers over streamable HTTP: the protocol's reference "everything" server from npm, a
// node fixture for sessions, versions, Stop and the server's own requests, and failing peers.
#include <gtest/gtest.h>

#include <fstream>

#include "mcp/http_transport.hpp"
#include "mcp/start.hpp"
#include "mcp_fixture.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "util/build_config.hpp"

namespace orlo::testing {
namespace {

using json = nlohmann::json;

std::string joined_text(const mcp::McpToolResult& r) {
  std::string out;
  for (const auto& item : r.content) out += item.text.value_or("");
  return out;
}

TEST(McpHttp, ReferenceServerListsAndRunsItsTools) {
  NodePeer peer({mcp_fixture("everything_http.mjs"), npm_server("server-everything")});
  auto started = mcp::start_mcp_server(http_config(peer.origin() + "/mcp"), {});
  ASSERT_TRUE(started) << started.error();
  auto server = std::dynamic_pointer_cast<mcp::StreamableHttpServer>(*started);
  EXPECT_EQ(server->protocol_version(), "2025-11-25");
  std::vector<std::string> names;
  for (const auto& t : server->tools()) names.push_back(t.name);
  for (const char* expected : {"echo", "get-sum", "trigger-long-running-operation", "get-structured-content"})
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;

  const std::string large(300'000, 'x');
  struct Case {
    std::string tool;
    json args;
    std::string text;  // the start of the answer's text
    bool is_error = false;
  };
  for (const Case& c : std::vector<Case>{
           {"echo", {{"message", "hello"}}, "Echo: hello"},
           {"get-sum", {{"a", 2}, {"b", 40}}, "The sum of 2 and 40 is 42."},
           {"trigger-long-running-operation",
            {{"duration", 1}, {"steps", 2}},
            "Long running operation completed. Duration: 1 seconds, Steps: 2."},
           {"echo", {{"message", large}}, "Echo: " + large},
           {"get-sum", {{"a", "two"}, {"b", 40}}, "", true},
       }) {
    SCOPED_TRACE(c.tool);
    auto r = server->call_tool(c.tool, c.args);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->is_error, c.is_error);
    EXPECT_EQ(joined_text(*r).substr(0, c.text.size()), c.text);
  }
  auto weather = server->call_tool("get-structured-content", {{"location", "Chicago"}});
  ASSERT_TRUE(weather) << weather.error();
  ASSERT_FALSE(weather->content.empty());
  const json structured = json::parse(weather->content[0].text.value_or("null"));
  EXPECT_TRUE(structured.contains("temperature") && structured.contains("conditions")) << structured.dump();
  server->stop();
}

TEST(McpHttp, SessionVersionHeadersRestartAndEnd) {
  TempDir dir;
  const auto deleted = dir.path() / "deleted";
  NodePeer peer({mcp_fixture("http_server.mjs"), "2025-06-18", deleted.string()});
  auto config = http_config(peer.origin() + "/mcp");
  config.headers["X-Api-Key"] = "fake-key";
  auto started = mcp::start_mcp_server(config, {});
  ASSERT_TRUE(started) << started.error();
  auto& server = **started;
  // The answer on an event stream, past a notification.
  auto echoed = server.call_tool("echo", {{"n", 1}});
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(json::parse(joined_text(*echoed)), (json{{"id", 3}, {"args", {{"n", 1}}}}));
  // A session the server forgot (404) is started again, and the call goes through.
  ASSERT_TRUE(server.call_tool("expire", json::object()));
  auto seen = server.call_tool("seen", json::object());
  ASSERT_TRUE(seen) << seen.error();
  const std::string accept = "application/json, text/event-stream";
  const auto post = [&](const char* method, json session, json version) {
    return json{
        {"method", method}, {"session", session}, {"version", version}, {"accept", accept}, {"key", "fake-key"}};
  };
  EXPECT_EQ(
      json::parse(joined_text(*seen)),
      json::array({post("initialize", nullptr, nullptr), post("notifications/initialized", "session-1", "2025-06-18"),
                   post("tools/list", "session-1", "2025-06-18"), post("tools/call", "session-1", "2025-06-18"),
                   post("tools/call", "session-1", "2025-06-18"), post("tools/call", "session-1", "2025-06-18"),
                   post("initialize", nullptr, nullptr), post("notifications/initialized", "session-2", "2025-06-18"),
                   post("tools/call", "session-2", "2025-06-18")}));
  server.stop();
  std::ifstream in(deleted);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "session-2");
}

TEST(McpHttp, StopEndsARunningCallAndServerRequestsOnTheStreamAreAnswered) {
  TempDir dir;
  NodePeer peer({mcp_fixture("http_server.mjs")});
  auto started = mcp::start_mcp_server(http_config(peer.origin() + "/mcp"), {});
  ASSERT_TRUE(started) << started.error();
  expect_server_requests_answered(**started);
  expect_cancel_ends_held_call(**started, dir, 4);
  auto refused = (*started)->call_tool("refuse", json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "HTTP tool call failed: returned status 500 Internal Server Error");
}

TEST(McpHttp, StartFailsOnAnUnspokenVersionAndDoesNotFollowARedirect) {
  {
    NodePeer peer({mcp_fixture("http_server.mjs"), "2024-11-05"});
    auto r = mcp::start_mcp_server(http_config(peer.origin() + "/mcp"), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "HTTP server 'Remote' answered protocol version '2024-11-05', but this program offered 2025-11-25 and "
              "speaks only 2025-11-25, 2025-06-18, 2025-03-26");
  }
  // The configured headers may hold a credential: a redirect is the answer, never followed.
  HttpServer elsewhere([](const HttpRequest&) { return HttpResponse{200, "{}", "application/json"}; });
  HttpServer redirecting([&](const HttpRequest&) {
    HttpResponse moved{307, "", "text/plain"};
    moved.headers = {{"Location", elsewhere.origin() + "/mcp"}};
    return moved;
  });
  auto config = http_config(redirecting.origin() + "/mcp");
  config.headers["Authorization"] = "Bearer fake-token";
  auto r = mcp::start_mcp_server(config, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "HTTP init request failed: returned status 307 Temporary Redirect");
  EXPECT_TRUE(elsewhere.requests().empty());
  ASSERT_EQ(redirecting.requests().size(), 1u);
  EXPECT_EQ(redirecting.requests()[0].headers["authorization"], "Bearer fake-token");
}

}  // namespace
}  // namespace orlo::testing

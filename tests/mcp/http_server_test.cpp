// Tool servers over streamable HTTP: the protocol's reference "everything" server from npm, a
// node fixture for sessions, versions, Stop and the server's own requests, and failing peers.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "db/keystore.hpp"
#include "db/settings.hpp"
#include "mcp/before_quit.hpp"
#include "mcp/commands.hpp"
#include "mcp/http_transport.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/start.hpp"
#include "mcp/state.hpp"
#include "mcp_fixture.hpp"
#include "support/hostile_peer.hpp"
#include "support/http_server.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "util/build_config.hpp"

namespace orlo::testing {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The header names each request to the raw fixture carried, read as a lenient peer reads them.
json raw_seen(const NodePeer& peer) {
  // A failed request gives null, not an empty array, so comparing with `json::array()` tells a
  // peer that saw nothing from one that did not answer.
  http::Request req;
  req.url = peer.origin() + "/seen";
  auto r = http::send(req);
  return r ? json::parse(r->body) : json();
}

// `seen` holds one array of names for each request. The comparison is exact, so callers pass the
// names in lower case.
bool carries(const json& seen, const std::string& name) {
  for (const json& names : seen)
    for (const json& n : names)
      if (n == name) return true;
  return false;
}

// Polls the requests a server received until one passes `match` (bounded).
bool received(const HttpServer& server, const std::function<bool(json)>& match) {
  // The list is fetched anew each round because the awaited request may be sent from another
  // thread after the caller has already moved on.
  const auto until = Clock::now() + 10s;
  while (Clock::now() < until) {
    // Parsing without exceptions turns an empty or broken body into a discarded value, which is no
    // object and is skipped. `match` gets its own mutable copy, so `m["id"]` on a notification
    // yields null instead of touching a missing key of a const object.
    for (const auto& r : server.requests())
      if (json m = json::parse(r.body, nullptr, false); m.is_object() && match(std::move(m))) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// A server whose handshake answers at once; the calls and notifications go to `rest`.
HttpResponse handshake_then(const HttpRequest& req, const std::function<HttpResponse(const json&)>& rest) {
  json msg = json::parse(req.body, nullptr, false);
  if (!msg.is_object()) return HttpResponse{200, ""};  // the session's end
  HttpResponse r;
  // Every handshake answer names the same session, so tests built on this do not cover a change of
  // session.
  r.headers = {{"Mcp-Session-Id", "s1"}};
  // The request's id is copied into the answer because JSON-RPC pairs the two by it.
  // `notifications/initialized` matches neither branch and reaches `rest`, which must therefore
  // cope with a message that has no id: it receives a const object, where reading a missing key is
  // not allowed.
  if (msg["method"] == "initialize")
    r.body = json{{"jsonrpc", "2.0"}, {"id", msg["id"]}, {"result", {{"protocolVersion", "2025-06-18"}}}}.dump();
  else if (msg["method"] == "tools/list")
    r.body = json{{"jsonrpc", "2.0"}, {"id", msg["id"]}, {"result", {{"tools", {{{"name", "t"}}}}}}}.dump();
  else
    return rest(msg);
  return r;
}

// Items that carry no text count as empty, so a mixed answer can still be compared by its text.
std::string joined_text(const mcp::McpToolResult& r) {
  std::string out;
  for (const auto& item : r.content) out += item.text.value_or("");
  return out;
}

TEST(McpHttp, ReferenceServerListsAndRunsItsTools) {
  NodePeer peer({mcp_fixture("everything_http.mjs"), npm_server("server-everything")});
  auto started = mcp::start_mcp_server(http_config(peer.origin() + "/mcp"), {});
  ASSERT_TRUE(started) << started.error();
  // The negotiated version is asked of the concrete transport, so the shared pointer from the
  // common start function is cast first.
  auto server = std::dynamic_pointer_cast<mcp::StreamableHttpServer>(*started);
  EXPECT_EQ(server->protocol_version(), "2025-11-25");
  std::vector<std::string> names;
  for (const auto& t : server->tools()) names.push_back(t.name);
  // Only the presence of these names is checked, so the reference server may offer further tools
  // without failing the test.
  for (const char* expected : {"echo", "get-sum", "trigger-long-running-operation", "get-structured-content"})
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;

  // Long enough that neither the request nor its echo can be counted on to arrive in a single
  // read, which exercises the joining of partial data.
  const std::string large(300'000, 'x');
  struct Case {
    std::string tool;
    json args;
    std::string text;  // the start of the answer's text
    bool is_error = false;
  };
  // The last row sends a word where a number belongs: the tool itself refuses it, and its wording
  // is left open by the empty text.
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
    // A tool that reports an error still yields a result, with `is_error` set; a failed Result is
    // kept for trouble in the transport or the protocol.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->is_error, c.is_error);
    // Cuts the answer to the length of the expected text, so an empty expectation compares empty
    // with empty and passes for any answer.
    EXPECT_EQ(joined_text(*r).substr(0, c.text.size()), c.text);
  }
  auto weather = server->call_tool("get-structured-content", {{"location", "Chicago"}});
  ASSERT_TRUE(weather) << weather.error();
  ASSERT_FALSE(weather->content.empty());
  // Structured content is expected as JSON text in the first item. An item without text parses as
  // null, which contains no key, so the check below fails cleanly instead of the parse throwing.
  const json structured = json::parse(weather->content[0].text.value_or("null"));
  EXPECT_TRUE(structured.contains("temperature") && structured.contains("conditions")) << structured.dump();
  server->stop();
}

TEST(McpHttp, SessionVersionHeadersRestartAndEnd) {
  TempDir dir;
  const auto deleted = dir.path() / "deleted";
  // The second argument is the protocol version the fixture answers with, the third a file in
  // which it leaves the id of the session it was told to end.
  NodePeer peer({mcp_fixture("http_server.mjs"), "2025-06-18", deleted.string()});
  auto config = http_config(peer.origin() + "/mcp");
  // A configured header has to travel with each request, the handshake and the restarted one
  // included; the fixture's record is checked for it below.
  config.headers["X-Api-Key"] = "fake-key";
  auto started = mcp::start_mcp_server(config, {});
  ASSERT_TRUE(started) << started.error();
  auto& server = **started;
  // The answer on an event stream, past a notification.
  auto echoed = server.call_tool("echo", {{"n", 1}});
  ASSERT_TRUE(echoed) << echoed.error();
  // Ids count up from the handshake: initialize is 1, tools/list is 2, so the first call is 3. The
  // notification in between takes none.
  EXPECT_EQ(json::parse(joined_text(*echoed)), (json{{"id", 3}, {"args", {{"n", 1}}}}));
  // A session the server forgot (404) is started again, and the call goes through.
  ASSERT_TRUE(server.call_tool("expire", json::object()));
  // This call goes out on the forgotten session first and again on the new one. The caller sees
  // only the second answer, which lists everything the fixture received until then.
  auto seen = server.call_tool("seen", json::object());
  ASSERT_TRUE(seen) << seen.error();
  const std::string accept = "application/json, text/event-stream";
  // Builds one record as the fixture writes it. Session and version are null for initialize,
  // because both are first learned from its answer.
  const auto post = [&](const char* method, json session, json version) {
    return json{{"url", "/mcp"},      {"method", method}, {"session", session},
                {"version", version}, {"accept", accept}, {"key", "fake-key"}};
  };
  // Nine requests: three to start, then echo, expire and the refused attempt of seen on session-1,
  // then a new initialize with its notification and the repeated call on session-2. The restart
  // sends neither the old session id nor a second tools/list.
  EXPECT_EQ(
      json::parse(joined_text(*seen)),
      json::array({post("initialize", nullptr, nullptr), post("notifications/initialized", "session-1", "2025-06-18"),
                   post("tools/list", "session-1", "2025-06-18"), post("tools/call", "session-1", "2025-06-18"),
                   post("tools/call", "session-1", "2025-06-18"), post("tools/call", "session-1", "2025-06-18"),
                   post("initialize", nullptr, nullptr), post("notifications/initialized", "session-2", "2025-06-18"),
                   post("tools/call", "session-2", "2025-06-18")}));
  server.stop();
  // Read after `stop()`, which ends the session. Only the current session is ended; session-1 was
  // already gone on the server's side.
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
  // Sent after the cancelled call, so it also shows that the connection still takes calls. A plain
  // HTTP failure is reported with its status and reason.
  auto refused = (*started)->call_tool("refuse", json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "HTTP tool call failed: returned status 500 Internal Server Error");
}

TEST(McpHttp, StartFailsOnAnUnspokenVersionAndDoesNotFollowARedirect) {
  {
    // This version predates streamable HTTP, so the start must fail even though the fixture
    // answers properly.
    NodePeer peer({mcp_fixture("http_server.mjs"), "2024-11-05"});
    auto r = mcp::start_mcp_server(http_config(peer.origin() + "/mcp"), {});
    ASSERT_FALSE(r);
    // The sentence names what was answered, what was offered and what is spoken, and the last list
    // must change together with the supported versions.
    EXPECT_EQ(r.error(),
              "HTTP server 'Remote' answered protocol version '2024-11-05', but this program offered 2025-11-25 and "
              "speaks only 2025-11-25, 2025-06-18, 2025-03-26");
  }
  // The configured headers may hold a credential: a redirect is the answer, never followed.
  HttpServer elsewhere([](const HttpRequest&) { return HttpResponse{200, "{}", "application/json"}; });
  // Made after `elsewhere`, whose origin it needs for the Location header and which must outlive
  // this handler.
  HttpServer redirecting([&](const HttpRequest&) {
    // A 307 asks the client to repeat the same method and body, so a client that followed it would
    // send the whole POST, configured headers included, to the other host.
    HttpResponse moved{307, "", "text/plain"};
    moved.headers = {{"Location", elsewhere.origin() + "/mcp"}};
    return moved;
  });
  auto config = http_config(redirecting.origin() + "/mcp");
  config.headers["Authorization"] = "Bearer fake-token";
  auto r = mcp::start_mcp_server(config, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "HTTP init request failed: returned status 307 Temporary Redirect");
  // The target would have answered 200, so its empty list proves that nothing was sent there.
  // Exactly one request at the first server also rules out a retry.
  EXPECT_TRUE(elsewhere.requests().empty());
  ASSERT_EQ(redirecting.requests().size(), 1u);
  // The names are looked up in lower case here. The token does reach the server it was configured
  // for.
  EXPECT_EQ(redirecting.requests()[0].headers["authorization"], "Bearer fake-token");
}

TEST(McpHttp, AServerKilledMidCallIsReportedEnded) {
  TempDir dir;
  NodePeer peer({mcp_fixture("http_server.mjs")});
  auto started = mcp::start_mcp_server(http_config(peer.origin() + "/mcp"), {});
  ASSERT_TRUE(started) << started.error();
  auto& server = **started;
  // A promise takes a value once and a second `set_value` throws, so this also relies on the end
  // being reported a single time.
  std::promise<void> ended;
  server.on_end([&ended] { ended.set_value(); });
  std::promise<Result<mcp::McpToolResult>> answered;
  const auto mark = dir.path() / "held";
  server.call_tool_async("hold", {{"mark", mark.string()}},
                         [&answered](Result<mcp::McpToolResult> r) { answered.set_value(std::move(r)); });
  // The file appears when the server has the call in hand. Killing it earlier could hit the
  // request while it is still being sent, which is another failure.
  ASSERT_TRUE(appears(mark));
  peer.kill();
  // The broken stream is resumed once, and nobody is there any more.
  auto answer = answered.get_future();
  // Bounded, so a call that is never answered fails the test instead of hanging it.
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  auto r = answer.get();
  ASSERT_FALSE(r);
  // Only the start is compared, since the details that follow depend on how the connection failed.
  EXPECT_TRUE(r.error().starts_with("HTTP tool call failed: the server could not be reached (details: ")) << r.error();
  EXPECT_EQ(ended.get_future().wait_for(5s), std::future_status::ready);
  server.stop();
}

// At quit each session is ended while the program can still talk: a server that holds its
// DELETE keeps neither the others from hearing nor the quit waiting past the bound.
TEST(McpHttp, SessionsAreEndedBeforeTheQuitWithinItsBound) {
  TempDir dir;
  const auto deleted = dir.path() / "deleted";
  NodePeer answering({mcp_fixture("http_server.mjs"), "2025-06-18", deleted.string()});
  // These three are declared before `holding`, whose handler refers to them, so they are still
  // there while that server shuts down.
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  HttpServer holding([&](const HttpRequest& req) {
    // The handshake passes and notifications get 202, so this server starts normally and only the
    // end of its session is held.
    if (req.method != "DELETE") return handshake_then(req, [](const json&) { return HttpResponse{202, ""}; });
    HttpResponse r;
    r.stream = [&](const std::function<bool(std::string_view)>&) {
      std::unique_lock lk(mu);
      // The 20 s limit lets the handler finish even when the test returns early and nobody sets
      // `released`.
      cv.wait_for(lk, 20s, [&] { return released; });
    };
    return r;
  });
  auto app = make_test_app(dir);
  app->manage(std::make_shared<mcp::McpState>());
  for (const auto& [id, url] : {std::pair{"answering", answering.origin() + "/mcp"}, {"holding", holding.origin()}}) {
    auto started = mcp::start_mcp_server(http_config(url), {});
    ASSERT_TRUE(started) << id << ": " << started.error();
    // The quit step gets only the app, so the servers have to be entered in its state to be found.
    app->state<mcp::McpState>().servers.lock()->emplace(id, *started);
  }
  const auto begun = Clock::now();
  mcp::tell_servers_before_quit(*app, 500ms);
  // The allowance of 400 ms covers scheduling and teardown. The total of 900 ms stays far below
  // the 20 s the held DELETE would take, so a pass means the wait was cut off.
  EXPECT_LT(Clock::now() - begun, 500ms + 400ms);
  std::ifstream in(deleted);
  // The other server heard of its end although `holding` had not answered.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "session-1");
  {
    // Changed under the mutex the handler waits with, so the wake-up cannot slip between its check
    // and its sleep. It comes before the servers are stopped, which would otherwise meet a DELETE
    // still being held.
    std::lock_guard lk(mu);
    released = true;
  }
  cv.notify_all();
  for (auto& [id, server] : *app->state<mcp::McpState>().servers.lock()) server->stop();
}

// Between calls too: a quiet server is pinged, and one that is gone is reported ended.
TEST(McpHttp, AServerKilledWhileIdleIsReportedEnded) {
  // `build_config()` hands out a reference to one shared object, so the whole of it is copied here
  // and put back at the end for the tests that follow.
  const BuildConfig saved = build_config();
  // With 100 ms between pings, the half second of waiting below gives a live server room for
  // several of them.
  build_config().mcp_liveness_interval = 100ms;
  NodePeer peer({mcp_fixture("http_server.mjs")});
  auto started = mcp::start_mcp_server(http_config(peer.origin() + "/mcp"), {});
  ASSERT_TRUE(started) << started.error();
  auto& server = **started;
  std::promise<void> ended;
  server.on_end([&ended] { ended.set_value(); });
  // `get_future` may be called only once, and this test waits twice: first for nothing to happen,
  // then for the end.
  auto end = ended.get_future();
  // Alive and pinged: nothing ends.
  EXPECT_EQ(end.wait_for(500ms), std::future_status::timeout);
  peer.kill();
  EXPECT_EQ(end.wait_for(10s), std::future_status::ready);
  server.stop();
  build_config() = saved;
}

// A call whose connection breaks unanswered is the first sign that the server went: it is
// asked at once, not at the next idle ping (15 s here, the program's own), and any failure to
// reach it then ends it: a refused connection, an empty reply, a reset.
TEST(McpHttp, AServerThatVanishesDuringACallIsReportedEndedAtOnce) {
  // Each way of vanishing gets its own peer, since the server does not survive its first call.
  for (const char* mode : {"vanish-on-call", "empty-after-call", "reset-after-call"}) {
    SCOPED_TRACE(mode);
    NodePeer peer({mcp_fixture("http_raw_server.mjs"), mode});
    auto started = mcp::start_mcp_server(http_config(peer.origin() + "/mcp"), {});
    ASSERT_TRUE(started) << started.error();
    auto& server = **started;
    std::promise<void> ended;
    server.on_end([&ended] { ended.set_value(); });
    auto r = server.call_tool("t", json::object());
    ASSERT_FALSE(r);
    // The limit of 5 s is shorter than the 15 s between idle pings, so an end within it can only
    // come from the check made after the failed call.
    EXPECT_EQ(ended.get_future().wait_for(5s), std::future_status::ready) << r.error();
    server.stop();
  }
}

TEST(McpHttp, ATimedOutOrStoppedCallIsCancelledWithoutHoldingTheNextCall) {
  BuildConfig saved = build_config();
  // Declared before the peer, because the peer's handler holds its answers with it.
  HoldGate gate;
  HttpServer peer([&](const HttpRequest& req) {
    return handshake_then(req, [&](const json& msg) {
      // The call "slow" and every cancellation are held; the other calls answer at once.
      if (msg["method"] == "tools/call" && msg["params"]["name"] != "slow")
        return HttpResponse{200, json{{"jsonrpc", "2.0"}, {"id", msg["id"]}, {"result", json::object()}}.dump()};
      // Lets `notifications/initialized` through at once; without this the gate would hold the
      // handshake too. The id is looked for with `contains` because the message is const.
      if (!msg.contains("id") && msg["method"] != mcp::kCancelledMethod) return HttpResponse{202, ""};
      return gate.stalled("");
    });
  });
  // Made after the peer and so destroyed before it: the held answers are let go before the peer is
  // torn down, also when an ASSERT leaves the test early.
  struct Release {
    HoldGate& gate;
    ~Release() { gate.release(); }
  } release{gate};
  auto started = mcp::start_mcp_server(http_config(peer.origin() + "/mcp"), {});
  ASSERT_TRUE(started) << started.error();
  auto& server = **started;
  // Matches both id and reason, so the cancellation of one call is not taken for that of another.
  // It waits through `received`, as the notice may arrive after the call has already returned.
  const auto cancelled = [&](std::uint64_t id, const std::string& reason) {
    return received(peer, [&](json m) {
      return m["method"] == mcp::kCancelledMethod && m["params"]["requestId"] == id && m["params"]["reason"] == reason;
    });
  };

  // Shortened only after the start, so the handshake ran under the usual limit.
  build_config().mcp_response_timeout = 300ms;
  auto timed_out = server.call_tool("slow", json::object());
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), "HTTP tool call failed: " + mcp::response_timeout_text());
  // Id 3 again, after initialize and tools/list. The server never answers this notice while the
  // gate is closed, and the caller must not have waited for it.
  EXPECT_TRUE(cancelled(3, mcp::response_timeout_text()));

  // A Stop, while the server takes far longer than a cancellation may to hear of it.
  build_config().mcp_response_timeout = 20s;
  // With the timeout now at 20 s, an answer within the 5 s allowed below must come from the token.
  auto stop = std::make_shared<http::CancelToken>();
  std::promise<Result<mcp::McpToolResult>> answered;
  server.call_tool_async(
      "slow", json::object(), [&answered](Result<mcp::McpToolResult> r) { answered.set_value(std::move(r)); }, stop);
  // Waits until the server has request 4. Cancelled earlier, the call might not have been sent at
  // all, and there would be nothing to tell the server.
  ASSERT_TRUE(received(peer, [](json m) { return m["id"] == 4; }));
  stop->cancel();
  auto answer = answered.get_future();
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  // A Stop is no failure of the transport, so the error stands alone without the usual "HTTP tool
  // call failed" in front; the server is given a longer reason.
  EXPECT_EQ(answer.get().error(), "Cancelled");
  EXPECT_TRUE(cancelled(4, "Cancelled by the user"));
  // Both cancellations are still held at this point. If calls queued behind them, this one would
  // run past its 5 s.
  const auto t0 = Clock::now();
  auto next = server.call_tool("quick", json::object());
  ASSERT_TRUE(next) << next.error();
  EXPECT_LT(Clock::now() - t0, 5s);
  build_config() = saved;
  server.stop();
}

TEST(McpHttp, AnAnswerOfAnotherMediaTypeIsNamed) {
  HttpServer peer([](const HttpRequest& req) {
    return handshake_then(req, [](const json& msg) {
      if (!msg.contains("id")) return HttpResponse{202, ""};
      // A sign-in page comes with status 200, so only the media type gives it away. The error
      // names the type without its charset parameter.
      return HttpResponse{200, "<html><body>Sign in</body></html>", "text/html; charset=utf-8"};
    });
  });
  auto started = mcp::start_mcp_server(http_config(peer.origin() + "/mcp"), {});
  ASSERT_TRUE(started) << started.error();
  auto r = (*started)->call_tool("t", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "HTTP tool call failed: the server answered with text/html instead of JSON or an event stream");
  (*started)->stop();
}

// A message that cannot be read, as a JSON body or as an event of the answer's stream, is said
// in the one sentence every transport uses, naming the server.
TEST(McpHttp, AnUnreadableMessageIsSaidInTheSentenceOfEveryTransport) {
  struct Case {
    std::string name;
    std::string content_type;
    std::string body;  // "{id}" stands for the call's id
    std::string error;
  };
  // The sentence has no "HTTP tool call failed" before it, and 'Remote' is the name from the
  // configuration, not one the server gave.
  const std::string unreadable = "MCP server 'Remote' sent a message that could not be read (details: ";
  // The first body breaks off after the id; the bytes 0xFF and 0xC0 can occur nowhere in UTF-8. In
  // the third row the brace is byte 1, so the unquoted j at byte 2 is where the parser stops.
  const std::vector<Case> cases = {
      {"JSON body", "application/json", R"({"jsonrpc":"2.0","id":{id},)", unreadable + "not valid JSON"},
      {"JSON body, not UTF-8", "application/json", "{\"jsonrpc\":\"2.0\",\"id\":{id},\"result\":\"\xff\"}",
       unreadable + "not valid UTF-8: `"},
      {"event", "text/event-stream", "data: {jsonrpc: 2.0}\n\n", unreadable + "not valid JSON (at byte 2): `{jsonrpc: 2.0}`)"},
      {"event, not UTF-8", "text/event-stream", "data: {\"id\":{id},\"result\":\"\xc0\"}\n\n",
       unreadable + "not valid UTF-8: `"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer peer([&](const HttpRequest& req) {
      return handshake_then(req, [&](const json& msg) {
        if (!msg.contains("id")) return HttpResponse{202, ""};
        std::string body = c.body;
        // With the real id in place, the text or encoding is the only thing wrong with the
        // message. The row without a placeholder is sent as it stands.
        if (auto at = body.find("{id}"); at != std::string::npos) body.replace(at, 4, msg["id"].dump());
        return HttpResponse{200, body, c.content_type};
      });
    });
    auto started = mcp::start_mcp_server(http_config(peer.origin()), {});
    ASSERT_TRUE(started) << started.error();
    auto r = (*started)->call_tool("t", json::object());
    ASSERT_FALSE(r);
    // Compares the beginning only, because what follows, such as the excerpt of the message, is
    // not spelled out in each row.
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error);
    (*started)->stop();
  }
}

TEST(McpHttp, IdsTheServerGivesBackAreSentOnlyAsVisibleAscii) {
  {
    // The fixture puts a carriage return into the session id it gives. Since each later request
    // would have to carry that id, the start is refused rather than continued without it.
    NodePeer peer({mcp_fixture("http_raw_server.mjs"), "session-cr"});
    auto r = mcp::start_mcp_server(http_config(peer.origin() + "/mcp"), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "HTTP init request failed: the session id the server gave holds characters other than visible ASCII");
    // A lenient peer takes a bare carriage return for a line end, so an id sent back unchanged
    // would show up here as a header of its own.
    EXPECT_FALSE(carries(raw_seen(peer), "injected")) << raw_seen(peer).dump();
  }
  NodePeer peer({mcp_fixture("http_raw_server.mjs"), "event-id-cr"});
  auto started = mcp::start_mcp_server(http_config(peer.origin() + "/mcp"), {});
  ASSERT_TRUE(started) << started.error();
  // The stream broke after an id that cannot be sent back: it is not resumed with it.
  auto r = (*started)->call_tool("t", json::object());
  ASSERT_FALSE(r);
  // 23 is the length of the compared text, its final space included; the reason after it is left
  // open.
  EXPECT_EQ(r.error().substr(0, 23), "HTTP tool call failed: ");
  (*started)->stop();
  // Fetched after `stop()`, so whatever the shutdown sends is looked through as well.
  const json seen = raw_seen(peer);
  EXPECT_FALSE(carries(seen, "injected")) << seen.dump();
  // A stream is resumed by sending the last event id in this header. Its absence shows that the id
  // was dropped altogether, not sent in a trimmed form.
  EXPECT_FALSE(carries(seen, "last-event-id")) << seen.dump();
}

TEST(McpHttp, HeadersThatWouldBreakARequestAreRefusedWhenSavedAndNeverSent) {
  db::keystore_force_backend(db::KeystoreBackend::Memory);
  TempDir dir;
  auto app = make_test_app(dir);
  // Starts with the quote that closes the header's name, so each check puts its own beginning and
  // the name in front.
  const std::string refused =
      "' holds a line break or a NUL character, which would end the header; a header value must be one line";
  // The entry is switched off, and its headers are checked all the same: the save cannot rely on a
  // later start to find them.
  const auto entry = [](json headers) {
    return json{{"id", "remote"},   {"name", "Remote"},         {"transport", "http"},
                {"url", "http://127.0.0.1:1/mcp"}, {"headers", std::move(headers)}, {"secureKeys", {"X-Api-Key"}},
                {"enabled", false}};
  };
  // Calls the command's handler with the list as JSON text inside the arguments, so the check is
  // tested where a save enters the program.
  const auto save = [&](json servers) {
    return call_handler(app, mcp::cmd_save_orlo_settings, "save_orlo_settings",
                        {{"settingsJson", json{{"mcpServers", std::move(servers)}}.dump()}});
  };
  const auto store = [&](const std::string& id, const std::string& key, const std::string& value) {
    return call_handler(app, mcp::cmd_mcp_store_credential, "mcp_store_credential",
                        {{"serverId", id}, {"key", key}, {"value", value}});
  };
  // Covers the pair, each line-break character alone, and NUL. The last needs an explicit length
  // of 3, because a string built from the bare literal would end at the NUL and be the harmless
  // "k".
  for (const std::string& value :
       {std::string("k\r\nX-Injected: yes"), std::string("k\rX-Injected: yes"), std::string("k\nX-Injected: yes"),
        std::string("k\0X", 3)}) {
    SCOPED_TRACE(json(value).dump());
    auto saved = save(json::array({entry({{"X-Api-Key", value}})}));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Server 'Remote' was not saved: the value of header 'X-Api-Key" + refused);
    // A refused save writes nothing. This holds only while no save in this test has succeeded yet,
    // so the loop must stay before the accepted headers further down.
    EXPECT_FALSE(db::get_setting(*app, "orlo_settings"));
  }
  auto bad_name = save(json::array({entry({{"X-Api-Key\r\nX-Injected", "k"}})}));
  ASSERT_FALSE(bad_name);
  // The carriage return and the line feed each become a question mark, so the message itself stays
  // on one line.
  EXPECT_EQ(bad_name.error(), "Server 'Remote' was not saved: 'X-Api-Key??X-Injected' is not a valid header name");
  // What the connection and the transport set themselves, in any case; the others are the user's.
  struct Own {
    std::string name;
    std::string shown;  // as the error names it; empty: accepted
  };
  // Names match in any case, and the error uses the transport's own spelling:
  // `Mcp-Protocol-Version` is shown as `MCP-Protocol-Version`. `Content-Lengths` is accepted,
  // which shows that whole names are compared and not beginnings.
  for (const Own& h : std::vector<Own>{{"Content-Length", "Content-Length"},
                                       {"transfer-encoding", "Transfer-Encoding"},
                                       {"HOST", "Host"},
                                       {"Connection", "Connection"},
                                       {"upgrade", "Upgrade"},
                                       {"Keep-Alive", "Keep-Alive"},
                                       {"te", "TE"},
                                       {"Trailer", "Trailer"},
                                       {"Proxy-Connection", "Proxy-Connection"},
                                       {"Expect", "Expect"},
                                       {"content-type", "Content-Type"},
                                       {"Accept", "Accept"},
                                       {"mcp-session-id", "Mcp-Session-Id"},
                                       {"Mcp-Protocol-Version", "MCP-Protocol-Version"},
                                       {"Last-Event-Id", "Last-Event-ID"},
                                       {"Authorization", ""},
                                       {"Accept-Language", ""},
                                       {"Content-Lengths", ""}}) {
    // Names the row in a failure, since the value is the same "0" for each header.
    SCOPED_TRACE(h.name);
    auto saved = save(json::array({entry({{h.name, "0"}})}));
    if (h.shown.empty()) {
      EXPECT_TRUE(saved) << saved.error();
      continue;
    }
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Server 'Remote' was not saved: the header '" + h.shown +
                                 "' is set by the HTTP transport itself and cannot be configured");
  }

  // Saved with the secure header blank, its value goes to the credential store, one line only.
  ASSERT_TRUE(save(json::array(
      {entry({{"X-Api-Key", ""}}), {{"id", "local"}, {"transport", "stdio"}, {"command", "node"}, {"secureKeys", {"PEM"}}}})));
  // `store` passes only the server's id, key and value, so the rule for headers can apply only
  // because the entry was saved before as an http server.
  auto stored = store("remote", "X-Api-Key", "k\r\nX-Injected: yes");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "The credential was not stored: the value of header 'X-Api-Key" + refused);
  // The refused value must not be found under its name, so the check has to come before the write.
  EXPECT_FALSE(db::keystore_get("mcp.remote.X-Api-Key"));
  EXPECT_TRUE(store("remote", "X-Api-Key", "fake-key"));
  // A variable of a local server may hold several lines.
  EXPECT_TRUE(store("local", "PEM", "line one\nline two"));
  // The keystore is shared by the tests of the process and there is no fixture here, so both
  // entries are removed by hand.
  db::keystore_delete("mcp.remote.X-Api-Key");
  db::keystore_delete("mcp.local.PEM");

  // A value that reached the configuration another way is refused before anything is sent.
  NodePeer peer({mcp_fixture("http_raw_server.mjs"), "plain"});
  // Skips the save and its checks: the start is handed the header directly and has to judge it
  // again by itself.
  auto config = http_config(peer.origin() + "/mcp");
  config.headers["X-Api-Key"] = "k\r\nX-Injected: yes";
  auto r = mcp::start_mcp_server(config, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "HTTP server 'Remote' was not started: the value of header 'X-Api-Key" + refused);
  // Replaces the whole map, so the broken value is gone and only the reserved name is left to
  // object to.
  config.headers = {{"content-length", "0"}};
  r = mcp::start_mcp_server(config, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "HTTP server 'Remote' was not started: the header 'Content-Length' is set by the HTTP "
            "transport itself and cannot be configured");
  // Not even an initialize was sent by either attempt. A peer that failed to answer would give
  // null here and fail the comparison.
  EXPECT_EQ(raw_seen(peer), json::array());
}

}  // namespace
}  // namespace orlo::testing

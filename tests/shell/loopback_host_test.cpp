// The loopback host against the real executable (`--serve`, no display), a real HTTP client
// and a real WebSocket client.
#include <gtest/gtest.h>

#include "util/build_config.hpp"

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app_context/context.hpp"
#include "shell/context.hpp"
#include "shell/loopback/frame_guard.hpp"
#include "support/loopback_client.hpp"
#include "support/orlo_process.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"
#include "util/http.hpp"

namespace {

using json = nlohmann::json;
using orlo::testing::EventClient;
using orlo::testing::KeepAliveClient;
using orlo::testing::OrloProcess;
using Headers = std::vector<std::pair<std::string, std::string>>;

// One program serves the whole suite, started before the first test and ended after the last, so
// what a test leaves behind in it meets the next one. Tests that change the program's limits or
// measure its memory start their own below.
class LoopbackHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { proc_ = new OrloProcess(ORLO_EXECUTABLE); }
  static void TearDownTestSuite() {
    delete proc_;
    proc_ = nullptr;
  }
  // Checked after each test, so that a crash is reported against the test that caused it and not
  // the one that follows.
  void TearDown() override { ASSERT_TRUE(proc_->running()) << "the program ended during the test"; }

  static OrloProcess& proc() { return *proc_; }
  static std::string base() { return proc_->origin(); }
  static Headers auth() { return {{"Authorization", "Bearer " + proc_->token()}}; }

  // The default headers are evaluated at each call and carry the program's token. A caller that
  // passes its own list replaces them, so an empty list sends no token at all. A transport failure
  // is recorded here and yields a default response, so the caller carries on and its own checks
  // run on that.
  static orlo::http::Response post(const std::string& path, std::string body = "", Headers headers = auth()) {
    orlo::http::Request req;
    req.method = "POST";
    req.url = base() + path;
    req.headers = std::move(headers);
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = std::move(body);
    req.timeout = std::chrono::seconds(30);
    auto res = orlo::http::send(req);
    EXPECT_TRUE(res) << path << ": " << (res ? "" : res.error());
    return res ? *res : orlo::http::Response{};
  }

  // Sends no token unless the caller adds one, since the page and its files are served without it.
  static orlo::http::Response get(const std::string& path, Headers headers = {}) {
    orlo::http::Request req;
    req.url = base() + path;
    req.headers = std::move(headers);
    req.timeout = std::chrono::seconds(30);
    auto res = orlo::http::send(req);
    EXPECT_TRUE(res) << path << ": " << (res ? "" : res.error());
    return res ? *res : orlo::http::Response{};
  }

  // The %7C in the path is the encoded bar of plugin:event|emit. A failed ASSERT leaves only this
  // helper, not the test that called it, so the test may go on to wait for an event that was never
  // sent.
  static void emit(const std::string& event, const json& payload) {
    auto res = post("/ipc/plugin:event%7Cemit", json{{"event", event}, {"payload", payload}}.dump());
    ASSERT_EQ(res.status, 200) << res.body;
    ASSERT_EQ(res.body, "null");
  }

  static std::string events_target() { return "/events?token=" + proc_->token(); }

  // The executable runs with the shipped origins; the same context, built here.
  static auto shipped_context() {
    // The build configuration is shared by this whole test process. It is set to its defaults just
    // for the building of the context and put back at once, so other code here keeps the values it
    // had.
    auto saved = orlo::build_config();
    orlo::build_config() = orlo::BuildConfig{};
    auto ctx = orlo::app_context::build_app_context();
    orlo::build_config() = saved;
    return ctx;
  }

  static inline OrloProcess* proc_ = nullptr;
};

TEST_F(LoopbackHost, AddressCarriesALongRandomToken) {
  EXPECT_EQ(proc().url().rfind("http://127.0.0.1:", 0), 0u) << proc().url();
  // Hexadecimal digits carry four bits each, so 32 of them stand for 128 bits.
  EXPECT_GE(proc().token().size(), 32u);
  EXPECT_EQ(proc().token().find_first_not_of("0123456789abcdef"), std::string::npos);
  // The second program runs beside the first: a fixed token or a fixed port would show up here as
  // two equal values.
  OrloProcess other(ORLO_EXECUTABLE);
  EXPECT_NE(other.token(), proc().token());
  EXPECT_NE(other.port(), proc().port());
}

TEST_F(LoopbackHost, IsAdminBuildAnswersFalseWhateverTheArguments) {
  for (std::string body : {"", "{}", R"({"extra":1,"other":[true]})"}) {
    auto res = post("/ipc/is_admin_build", body);
    EXPECT_EQ(res.status, 200) << body;
    EXPECT_EQ(res.body, "false") << body;
    EXPECT_EQ(res.headers["content-type"], "application/json") << body;
  }
}

TEST_F(LoopbackHost, UnknownNamesAreNotFound) {
  struct Case {
    std::string path;  // as sent, percent-encoded where needed
    std::string name;  // as the dispatcher sees it
  };
  // Names are matched exactly: a capital letter, a trailing space or a doubled name makes another,
  // unknown command. The answer quotes the name after decoding, which is why path and name differ
  // where the path is percent-encoded.
  const std::vector<Case> cases = {
      {"Is_admin_build", "Is_admin_build"},
      {"is_admin_build%20", "is_admin_build "},
      {"", ""},
      {"is_admin_build_is_admin_build_", "is_admin_build_is_admin_build_"},  // 30 bytes
      {"plugin:nothing%7Cx", "plugin:nothing|x"},
  };
  for (const auto& c : cases) {
    auto res = post("/ipc/" + c.path, "{}");
    EXPECT_EQ(res.status, 400) << c.name;
    EXPECT_EQ(res.body, R"({"error":"Command )" + c.name + R"( not found"})") << c.name;
  }
}

TEST_F(LoopbackHost, UngrantedPluginCommandsAreRefused) {
  // Either spelling of the bar reaches the same check.
  for (std::string path : {"plugin:os|hostname", "plugin:shell%7Cexecute", "plugin:log|log", "plugin:window%7cset_title"}) {
    auto res = post("/ipc/" + path, "{}");
    std::string name = path;
    // The answer names the command with the bar decoded, whichever case the escape used:
    // plugin:shell%7Cexecute becomes plugin:shell|execute. The first row holds a bare bar and is
    // left as it is.
    if (auto at = name.find("%7"); at != std::string::npos) name.replace(at, 3, "|");
    EXPECT_EQ(res.status, 400) << path;
    EXPECT_EQ(res.body, R"({"error":"Command )" + name + R"( not allowed by ACL"})") << path;
  }
}

TEST_F(LoopbackHost, GrantedCorePartsAnswer) {
  auto res = post("/ipc/plugin:app%7Cname", "{}");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"("ORLO Desktop")");
}

// A depth of 2 gives "[[]]". The innermost array is empty, so the text has as many levels as
// `depth` says.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(LoopbackHost, BadBodiesAreRejected) {
  const std::string deep = nested_arrays(100000);
  // Each ",0" adds two bytes and one value, so a text of twice the limit in bytes holds exactly as
  // many zeros as the limit. The array and the object around them are what take the count past it.
  std::string many = "[0";
  while (many.size() < 2 * orlo::BuildConfig{}.page_call_max_values) many += ",0";
  many += "]";
  struct Case {
    std::string name, path, body, lead;
  };
  // The last case pads the same deep value with 1 MiB of text, so that the size sends it down the
  // other parsing path; the nesting bound has to hold there too, with the same message.
  const std::vector<Case> cases = {
      {"not JSON", "/ipc/is_admin_build", "{not json", "invalid JSON body: "},
      {"an array", "/ipc/is_admin_build", "[1,2]", "the arguments must be a JSON object"},
      {"a string", "/ipc/is_admin_build", "\"text\"", "the arguments must be a JSON object"},
      // The parser's message quotes the bad bytes; the answer must still be JSON.
      {"invalid UTF-8", "/ipc/is_admin_build", "\xff\xfe", "invalid JSON body: "},
      {"invalid UTF-8 in a string", "/ipc/is_admin_build", "{\"a\":\"\xc3\x28\"}", "invalid JSON body: "},
      {"too deep to emit", "/ipc/plugin:event%7Cemit", R"({"event":"deep","payload":)" + deep + "}",
       "invalid JSON body: nested deeper than 127 levels"},
      {"too many values", "/ipc/is_admin_build", R"({"a":)" + many + "}",
       "invalid JSON body: more than " + std::to_string(orlo::BuildConfig{}.page_call_max_values) + " values"},
      {"too deep and large (parsed off the host's threads)", "/ipc/is_admin_build",
       R"({"pad":")" + std::string(1 << 20, 'p') + R"(","a":)" + deep + "}",
       "invalid JSON body: nested deeper than 127 levels"},
  };
  for (const auto& c : cases) {
    auto res = post(c.path, c.body);
    EXPECT_EQ(res.status, 400) << c.name;
    // With exceptions turned off, a body that is not JSON gives a discarded value, which is not an
    // object. The ASSERT below then stops before the text is read out of it.
    auto err = json::parse(res.body, nullptr, false);
    ASSERT_TRUE(err.is_object() && err["error"].is_string()) << c.name << ": " << res.body;
    // Only the start is compared, because the parser's own wording may follow the lead.
    EXPECT_EQ(err["error"].get<std::string>().rfind(c.lead, 0), 0u) << c.name << ": " << res.body;
  }
}

TEST_F(LoopbackHost, ValuesAtTheNestingBoundArriveWhole) {
  EventClient ws(proc().port(), events_target());
  ASSERT_TRUE(ws.open());
  const std::string payload = nested_arrays(126);  // inside the arguments object: 127 levels
  auto res = post("/ipc/plugin:event%7Cemit", R"({"event":"deep","payload":)" + payload + "}");
  ASSERT_EQ(res.status, 200) << res.body;
  // Compared as text and not as parsed JSON: the socket must get the nesting in full, in the same
  // compact form.
  EXPECT_EQ(ws.read().value_or("<nothing>"), R"({"event":"deep","payload":)" + payload + "}");
}

TEST_F(LoopbackHost, MalformedRequestsAreAnsweredWithAJsonError) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(proc().port()) + "\r\n";
  const std::string bearer = "Authorization: Bearer " + proc().token() + "\r\n";
  const std::string own = "Origin: " + proc().origin() + "\r\n";
  const std::string call = "POST /ipc/is_admin_build HTTP/1.1\r\n";
  // Ends the header block and brings the two-byte body, so it has to come last in a request. The
  // pieces above it each end with their own line break and can be combined freely after the
  // request line.
  const std::string empty_body = "Content-Length: 2\r\n\r\n{}";
  struct Case {
    std::string name, request;
    int status;
    std::string lead;
  };
  // A repeated Host is refused even when both lines agree: the number of headers counts, not
  // whether they differ. The page request shows that the rule is not limited to calls.
  const std::vector<Case> cases = {
      {"two Host headers", call + host + "Host: attacker.example\r\n" + bearer + empty_body, 400,
       "more than one Host header"},
      {"two Host headers, the same twice", call + host + host + bearer + empty_body, 400, "more than one Host header"},
      {"two Origin headers", call + host + own + "Origin: http://attacker.example\r\n" + bearer + empty_body, 400,
       "more than one Origin header"},
      {"two Host headers on a page request", "GET / HTTP/1.1\r\n" + host + "Host: attacker.example\r\n\r\n", 400,
       "more than one Host header"},
      {"not a request line", "HELLO\r\n\r\n", 400, "malformed request"},
      {"a header line without a colon", "GET / HTTP/1.1\r\n" + host + "no colon here\r\n\r\n", 400,
       "malformed request"},
      {"a header over the limit", "GET / HTTP/1.1\r\n" + host + "X-Fill: " + std::string(20000, 'f') + "\r\n\r\n",
       431, "request header too large"},
      {"a broken chunked body", call + host + bearer + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400,
       "malformed request"},
      {"an event socket upgrade without a key",
       "GET /events?token=" + proc().token() + " HTTP/1.1\r\n" + host +
           "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n\r\n",
       400, "malformed WebSocket upgrade: "},
  };
  for (const auto& c : cases) {
    // Each case writes its bytes on a new connection of its own, as an ordinary HTTP client would
    // not send such requests, and a refused one may leave its connection unusable.
    orlo::testing::RawConnection conn(proc().port());
    conn.send(c.request);
    auto res = conn.read_answer();
    EXPECT_EQ(res.status, c.status) << c.name;
    auto err = json::parse(res.body, nullptr, false);
    ASSERT_TRUE(err.is_object() && err["error"].is_string()) << c.name << ": " << res.body;
    EXPECT_EQ(err["error"].get<std::string>().rfind(c.lead, 0), 0u) << c.name << ": " << res.body;
  }
}

TEST_F(LoopbackHost, CallsWithoutTheRightTokenAreUnauthorized) {
  std::string wrong = proc().token();
  // Changing only the last digit keeps the length and the alphabet right, so nothing but the
  // comparison of the whole value can refuse this token.
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  const std::vector<std::pair<std::string, Headers>> cases = {
      {"no header", {}},
      {"wrong token", {{"Authorization", "Bearer " + wrong}}},
      {"short token", {{"Authorization", "Bearer " + proc().token().substr(1)}}},
      {"other scheme", {{"Authorization", "Basic " + proc().token()}}},
      {"empty bearer", {{"Authorization", "Bearer "}}},
  };
  for (const auto& [label, headers] : cases) {
    auto res = post("/ipc/is_admin_build", "{}", headers);
    EXPECT_EQ(res.status, 401) << label;
    EXPECT_EQ(res.headers["www-authenticate"], "Bearer") << label;
    // A refusal must not give away the token it was expecting.
    EXPECT_EQ(res.body.find(proc().token()), std::string::npos);
  }
  // The query form is for the event socket only.
  EXPECT_EQ(post("/ipc/is_admin_build?token=" + proc().token(), "{}", {}).status, 401);
  // A lower-case scheme is still a bearer token.
  EXPECT_EQ(post("/ipc/is_admin_build", "{}", {{"Authorization", "bearer " + proc().token()}}).status, 200);
}

TEST_F(LoopbackHost, ForeignHostOrOriginIsForbidden) {
  const std::string port = std::to_string(proc().port());
  // The neighbouring port, or 1 when the program has the highest port there is, so the value stays
  // a valid port number and still differs from the real one.
  const std::string other = std::to_string(proc().port() == 65535 ? 1 : proc().port() + 1);
  struct Case {
    Headers extra;
    int status;
  };
  const std::vector<Case> cases = {
      {{{"Host", "attacker.example:" + port}}, 403},
      {{{"Host", "127.0.0.1:" + other}}, 403},
      {{{"Host", "127.0.0.1"}}, 403},
      {{{"Origin", "http://attacker.example"}}, 403},
      {{{"Origin", "null"}}, 403},
      {{{"Origin", "http://127.0.0.1:" + other}}, 403},
      {{{"Origin", "https://127.0.0.1:" + port}}, 403},
      {{{"Origin", "http://127.0.0.1:" + port + ".attacker.example"}}, 403},
      {{{"Host", "localhost:" + port}}, 200},
      {{{"Origin", "http://127.0.0.1:" + port}}, 200},
      {{{"Origin", "http://localhost:" + port}}, 200},
  };
  for (const auto& c : cases) {
    Headers headers = auth();
    // The right token goes along with each call, so a 403 can only come from the Host or Origin
    // header added here.
    headers.insert(headers.end(), c.extra.begin(), c.extra.end());
    std::string label = c.extra[0].first + ": " + c.extra[0].second;
    EXPECT_EQ(post("/ipc/is_admin_build", "{}", headers).status, c.status) << label;
    // Only "forbidden or not" is compared: a build without the interface answers 404 for the page,
    // and an accepted event socket answers 101, so neither has a plain 200 to rely on.
    EXPECT_EQ(get("/", c.extra).status == 403, c.status == 403) << "GET / with " << label;
    EventClient ws(proc().port(), events_target(), c.extra);
    EXPECT_EQ(ws.status() == 403, c.status == 403) << "event socket with " << label;
  }
}

TEST_F(LoopbackHost, RoutesAnswerOnlyTheirMethod) {
  struct Case {
    std::string method, path;
    int status;
  };
  // A known path with the wrong method gives 405, an unknown path 404. The events path exists for
  // GET but wants an upgrade, so a plain request gets 426.
  const std::vector<Case> cases = {
      {"GET", "/ipc/is_admin_build", 405},
      {"POST", "/", 405},
      {"POST", "/nothing-here", 404},
      {"GET", "/events?token=" + proc().token(), 426},
  };
  for (const auto& c : cases) {
    orlo::http::Request req;
    req.method = c.method;
    req.url = base() + c.path;
    // Authorised on purpose, so that the answer is about the method or path and not about a
    // missing token.
    req.headers = auth();
    auto res = orlo::http::send(req);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.method << " " << c.path;
  }
  // A page request that announces a body is refused before any of it is read.
  orlo::http::Request req;
  req.method = "GET";
  req.url = base() + "/";
  // Only the announcement is made and no body is set, so the 400 has to come from the header
  // alone.
  req.headers = {{"Content-Length", "150000000"}};
  auto res = orlo::http::send(req);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
}

TEST_F(LoopbackHost, EventSocketNeedsTheToken) {
  std::string wrong = proc().token();
  // Changes the first digit and keeps the length, where the test for calls changes the last one;
  // between them both ends of the token are compared.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  const std::vector<std::tuple<std::string, std::string, Headers, int>> cases = {
      {"query token", events_target(), {}, 101},
      {"header token", "/events", auth(), 101},
      {"no token", "/events", {}, 401},
      {"wrong token", "/events?token=" + wrong, {}, 401},
      {"empty token", "/events?token=", {}, 401},
  };
  for (const auto& [label, target, headers, status] : cases) {
    EventClient ws(proc().port(), target, headers);
    EXPECT_EQ(ws.status(), status) << label;
  }
}

TEST_F(LoopbackHost, EmittedEventReachesTheSocketAsTheExactEnvelope) {
  EventClient ws(proc().port(), events_target());
  ASSERT_TRUE(ws.open());
  emit("test-event", json{{"x", 1}});
  // The text is compared byte for byte: event before payload, without spaces.
  EXPECT_EQ(ws.read().value_or("<nothing>"), R"({"event":"test-event","payload":{"x":1}})");
}

TEST_F(LoopbackHost, OneLargeEventIsDeliveredNotTakenForABacklog) {
  EventClient ws(proc().port(), events_target());
  ASSERT_TRUE(ws.open());
  // The queue for a socket that falls behind is bounded at 32 MiB. A single event of 33 MiB passes
  // that bound although the client is not behind, and must still arrive, as must the one after it.
  const std::string big(33 * 1024 * 1024, 'x');  // over the backlog's byte bound on its own
  emit("big", big);
  emit("after", 1);
  auto first = ws.read();
  ASSERT_TRUE(first);
  // The filler needs no escaping in JSON, so the message is exactly the filler plus the empty
  // envelope. Comparing sizes keeps a failure from printing 33 MiB.
  EXPECT_EQ(first->size(), big.size() + std::string(R"({"event":"big","payload":""})").size());
  EXPECT_EQ(ws.read().value_or("<nothing>"), R"({"event":"after","payload":1})");
}

TEST_F(LoopbackHost, EventsArriveInEmissionOrderAtEverySocket) {
  EventClient a(proc().port(), events_target());
  // One socket shows its token in the query and the other in a header; both must get the same
  // stream.
  EventClient b(proc().port(), "/events", auth());
  ASSERT_TRUE(a.open() && b.open());
  // All hundred events are sent before the first is read, so the order checked below is that of
  // the host's queues and not of a reader keeping pace.
  for (int i = 0; i < 100; ++i) emit("tick", json{{"n", i}});
  for (auto* ws : {&a, &b}) {
    for (int i = 0; i < 100; ++i) {
      auto msg = ws->read();
      ASSERT_TRUE(msg) << "event " << i << " missing";
      EXPECT_EQ(json::parse(*msg), (json{{"event", "tick"}, {"payload", {{"n", i}}}}));
    }
  }
}

TEST_F(LoopbackHost, HostileTextRoundTripsAsData) {
  // The bytes after the backslashes are U+2028 and U+2029, which JSON allows inside a string but
  // older JavaScript treats as line ends. Together with the quotes and the script tags they would
  // break out of a text that was pasted into code.
  const std::string hostile = "\"quoted\" </script><script>alert(1)</script> \\ \xE2\x80\xA8 \xE2\x80\xA9 '";
  EventClient ws(proc().port(), events_target());
  ASSERT_TRUE(ws.open());
  emit("hostile", json{{"text", hostile}});
  auto msg = ws.read();
  ASSERT_TRUE(msg);
  EXPECT_EQ(json::parse(*msg)["payload"]["text"], hostile);

  // Through an error text as well: the name comes back inside the JSON string.
  std::string encoded;
  // Every byte is escaped, not only the special ones. The loop variable is unsigned because a
  // negative char would be widened to more than two hexadecimal digits; the buffer holds exactly
  // the percent sign, two digits and the closing zero.
  for (unsigned char c : hostile) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%%%02X", c);
    encoded += buf;
  }
  auto res = post("/ipc/" + encoded, "{}");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(json::parse(res.body)["error"], "Command " + hostile + " not found");
}

TEST_F(LoopbackHost, SlowEventClientIsDroppedWithoutStallingEmit) {
  // This socket is not read until all events are sent, while the other is read after each one. The
  // difference between them is thus only the reading.
  EventClient slow(proc().port(), events_target());
  EventClient reader(proc().port(), events_target());
  ASSERT_TRUE(slow.open() && reader.open());
  // 64 MiB of events: more than the queue (32 MiB) and the socket buffers hold for a client that
  // does not read.
  const int count = 64;
  const std::string mib(1 << 20, 'e');
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    emit("bulk", json{{"n", i}, {"fill", mib}});
    auto msg = reader.read();  // a reading client keeps up and keeps everything
    ASSERT_TRUE(msg) << i;
    EXPECT_EQ(json::parse(*msg)["payload"]["n"], i);
  }
  // The calls would take far longer if an emit waited for the client that does not read.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60) * orlo::testing::kTimeScale);
  // Takes what had already reached the client before the host closed it. The loop ends at the
  // close, and fewer than 64 messages show that the close came before the stream was complete.
  int received = 0;
  while (slow.read()) ++received;
  EXPECT_LT(received, count) << "the slow client was never dropped";
}

TEST_F(LoopbackHost, LargeBodiesAreAcceptedUpToTheLimit) {
  // The blob is 30 MiB and the whole body one small object, so only its size is unusual.
  std::string big = R"({"blob":")" + std::string(30u << 20, 'A') + R"("})";
  auto res = post("/ipc/is_admin_build", big);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "false");

  // 161 MiB of blanks: the answer expected is the one about size, 413, and not the one about bad
  // JSON, 400.
  std::string too_big(161u << 20, ' ');
  res = post("/ipc/is_admin_build", too_big);
  EXPECT_EQ(res.status, 413);
}

// A body ends where its declared length says, whether its bytes come in pieces or in one
// write with the next requests on the connection.
TEST_F(LoopbackHost, BodiesEndWhereTheirLengthSays) {
  // The declared length is taken from the body given, so a body that is cut short as JSON is still
  // complete as HTTP.
  auto request = [&](const std::string& body) {
    return "POST /ipc/is_admin_build HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(proc().port()) +
           "\r\nAuthorization: Bearer " + proc().token() + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  };
  const std::string large = request(R"({"blob":")" + std::string(3u << 20, 'A') + R"("})");
  orlo::testing::RawConnection conn(proc().port());
  conn.send(large.substr(0, 100'000));
  conn.send(large.substr(100'000, 2'000'000));
  // The last write carries the remaining megabyte or so of the first body and two more whole
  // requests. The third body is ten bytes long and says so, but lacks its closing brace: the host
  // must stop at the tenth byte and report bad JSON instead of waiting for more.
  conn.send(large.substr(2'100'000) + request("{}") + request(R"({"x":[1,2])"));
  // Answers come in the order of the requests: the large body first, then the empty object.
  for (int i = 0; i < 2; ++i) {
    auto answer = conn.read_answer();
    EXPECT_EQ(answer.status, 200) << i << ": " << answer.body;
    EXPECT_EQ(answer.body, "false") << i;
  }
  auto cut = conn.read_answer();
  EXPECT_EQ(cut.status, 400);
  EXPECT_EQ(cut.body.rfind(R"({"error":"invalid JSON body: )", 0), 0u) << cut.body;
}

TEST_F(LoopbackHost, ShippedProgramHasNoTestFacilities) {
  // A script holding the token cannot choose what the next file dialog returns.
  for (std::string body : {R"("/home/user/.ssh/id_rsa")", "{}"}) {
    // Sent with the right token, so the 404 means that the route is not there at all, and not that
    // the caller was refused.
    auto res = post("/dialog-answers", body);
    EXPECT_EQ(res.status, 404) << body;
    EXPECT_EQ(res.body, R"({"error":"not found"})") << body;
  }
  // Nor put words in the recogniser's mouth.
  auto speech = post("/native-speech", R"({"type":"final","text":"hey orlo approve"})");
  EXPECT_EQ(speech.status, 404);
  EXPECT_EQ(speech.body, R"({"error":"not found"})");
  // Neither of the answers posted above may have been kept: the dialog call returns null and not
  // the path.
  EXPECT_EQ(post("/ipc/plugin:dialog%7Copen", R"({"options":{}})").body, "null");
  // Nor are its origins or time-outs overridable.
  orlo::testing::TempDir dir;
  // The program has to end by itself with status 2 and name the argument, instead of ignoring it
  // and starting to serve.
  auto done = orlo::testing::run_to_exit(ORLO_EXECUTABLE, {"--serve", "--overrides", "/dev/null"}, dir.path());
  EXPECT_EQ(done.status, 2);
  EXPECT_NE(done.stderr_text.find("unknown argument: --overrides"), std::string::npos) << done.stderr_text;
}

TEST_F(LoopbackHost, ManyConnectionsAtOnceAreAllAnswered) {
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    // The thread number is captured by value, because the loop goes on changing it while the
    // threads start; the rest outlives them, as they are joined before the test ends.
    threads.emplace_back([&, t] {
      if (t % 2 == 0) {
        KeepAliveClient c(proc().port(), proc().token());
        for (int i = 0; i < 50; ++i) {
          auto a = c.post("/ipc/is_admin_build", "{}");
          if (a.status == 200 && a.body == "false") ++good;
        }
      } else {
        for (int i = 0; i < 50; ++i) {
          orlo::http::Request req;
          req.method = "POST";
          // The capital letter makes this an unknown command, so these threads expect 400. Failing
          // calls are thereby mixed with the succeeding ones of the other eight threads.
          req.url = base() + "/ipc/Is_admin_build";
          req.headers = auth();
          auto r = orlo::http::send(req);
          if (r && r->status == 400) ++good;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // Sixteen threads with 50 requests each make 800. One lost or mixed-up answer leaves the count
  // short.
  EXPECT_EQ(good.load(), 16 * 50);
}

TEST_F(LoopbackHost, AssetsFollowTheServingRule) {
  // The files are not listed in the test. It builds the context the program should have and
  // compares what comes over HTTP with that.
  auto ctx = shipped_context();
  ASSERT_TRUE(ctx);
  auto res = get("/?token=" + proc().token());
  EXPECT_EQ(res.headers["x-content-type-options"], "nosniff");
  if (!ctx->assets || ctx->assets->entries().empty()) {
    // A build without the interface has no page to give, but the answer and its header are still
    // checked before the test is skipped.
    EXPECT_EQ(res.status, 404);
    GTEST_SKIP() << "the build embeds no interface";
  }
  auto page = orlo::shell::serve_asset(*ctx, "/");
  EXPECT_EQ(res.status, 200);
  ASSERT_TRUE(page.bytes);
  EXPECT_EQ(res.body, *page.bytes);
  EXPECT_EQ(res.headers["content-type"], "text/html");
  // The page's own policy is kept and completed with the frame rule. Files that are not pages
  // carry the frame rule alone, as checked in the loop.
  EXPECT_EQ(res.headers["content-security-policy"], orlo::shell::loopback::with_no_frame_ancestors(*page.csp));
  EXPECT_EQ(get("/dashboard").body, *page.bytes);
  for (const auto& entry : ctx->assets->entries()) {
    std::string key(entry.key);
    auto file = get(key);
    EXPECT_EQ(file.status, 200) << key;
    // The embedded bytes are compressed; the look-up returns them decompressed, which is also what
    // a client must receive.
    EXPECT_EQ(file.body, ctx->assets->get(key).value_or("")) << key;
    EXPECT_EQ(file.headers["content-type"], orlo::shell::content_type_for(key)) << key;
    if (file.headers["content-type"] != "text/html")
      EXPECT_EQ(file.headers["content-security-policy"], "frame-ancestors 'none'") << key;
  }
}

// Every kind of answer refuses every frame, with one policy (the page's own, completed) and one
// X-Frame-Options: a page of another site cannot lay this one over its buttons.
TEST_F(LoopbackHost, EveryAnswerRefusesToBeFramed) {
  auto ctx = shipped_context();
  ASSERT_TRUE(ctx);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(proc().port()) + "\r\n";
  const std::string bearer = "Authorization: Bearer " + proc().token() + "\r\n";
  const auto get_line = [&](const std::string& target) { return "GET " + target + " HTTP/1.1\r\n" + host + "\r\n"; };
  // The authorization line is a parameter so that the same call can be made without it: an empty
  // string simply leaves the line out.
  const auto call = [&](const std::string& command, const std::string& auth) {
    return "POST /ipc/" + command + " HTTP/1.1\r\n" + host + auth + "Content-Length: 2\r\n\r\n{}";
  };
  // The first embedded file of each kind, when the build embeds the interface.
  const auto first_of = [&](std::string_view type) -> std::optional<std::string> {
    if (ctx->assets)
      for (const auto& e : ctx->assets->entries())
        if (orlo::shell::content_type_for(e.key).starts_with(type)) return std::string(e.key);
    return std::nullopt;
  };
  struct Case {
    std::string name;
    std::optional<std::string> request;  // none: the build has no such file
    int status;
  };
  // The page is the one answer whose status depends on the build. It is asked for in either case,
  // because a 404 has to carry the headers too.
  const bool has_page = ctx->assets && !ctx->assets->entries().empty();
  // Turns a missing kind of file into a missing request, which the loop skips, so the table stays
  // the same for builds with and without the interface.
  const auto asset = [&](std::string_view type) -> std::optional<std::string> {
    auto key = first_of(type);
    return key ? std::optional(get_line(*key)) : std::nullopt;
  };
  const std::vector<Case> cases = {
      {"the page", get_line("/"), has_page ? 200 : 404},
      {"a script", asset("text/javascript"), 200},
      {"a style sheet", asset("text/css"), 200},
      {"an image", asset("image/"), 200},
      {"a call", call("is_admin_build", bearer), 200},
      {"a call that fails", call("no_such_command", bearer), 400},
      {"a call without the token", call("is_admin_build", ""), 401},
      {"a foreign host", "GET / HTTP/1.1\r\nHost: attacker.example\r\n\r\n", 403},
      {"nothing there", "POST /nowhere HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 404},
      {"the wrong method", "GET /ipc/is_admin_build HTTP/1.1\r\n" + host + "\r\n", 405},
      {"a page request of the event socket", get_line("/events"), 426},
      {"a refused upgrade",
       "GET /events?token=" + proc().token() + " HTTP/1.1\r\n" + host +
           "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n\r\n",
       400},
  };
  for (const auto& c : cases) {
    if (!c.request) continue;
    orlo::testing::RawConnection conn(proc().port());
    conn.send(*c.request);
    auto res = conn.read_answer();
    EXPECT_EQ(res.status, c.status) << c.name;
    // Header lines are collected into lists rather than looked up by name, so that a second policy
    // or a second X-Frame-Options is noticed.
    std::vector<std::string> policies, options;
    for (const auto& [name, value] : res.headers) {
      std::string lower = name;
      // std::tolower is undefined for negative values other than EOF, hence the cast to unsigned
      // char first.
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (lower == "content-security-policy") policies.push_back(value);
      if (lower == "x-frame-options") options.push_back(value);
    }
    EXPECT_EQ(options, std::vector<std::string>{"DENY"}) << c.name;
    ASSERT_EQ(policies.size(), 1u) << c.name;
    const std::string& policy = policies[0];
    EXPECT_TRUE(policy.ends_with("frame-ancestors 'none'")) << c.name << ": " << policy;
    // The first and the last occurrence are the same place only when the directive appears once.
    EXPECT_EQ(policy.find("frame-ancestors"), policy.rfind("frame-ancestors")) << c.name << ": " << policy;
  }
}

TEST_F(LoopbackHost, KeepAliveConnectionServesManyCalls) {
  KeepAliveClient c(proc().port(), proc().token());
  for (int i = 0; i < 200; ++i) {
    // Odd rounds succeed and even rounds are refused with 400, so the test also shows that an
    // error answer does not end the connection.
    auto a = c.post(i % 2 ? "/ipc/is_admin_build" : "/ipc/plugin:os%7Chostname", "{}");
    ASSERT_EQ(a.status, i % 2 ? 200 : 400) << i;
    // HTTP/1.1 connections stay open by default, so a missing header is as good as an explicit
    // keep-alive; "close" would fail.
    EXPECT_EQ(a.header("Connection").empty() || a.header("Connection") == "keep-alive", true);
  }
}

// Costs imposed from outside, each on a program of its own (it changes the program's limits
// or measures its memory).

Headers bearer(const OrloProcess& p) { return {{"Authorization", "Bearer " + p.token()}}; }

// Unlike the fixture's helper this one works on a given program and records no failure of its own:
// when nothing comes back it returns a default response, and the caller's check of the status has
// to catch it.
orlo::http::Response call(const OrloProcess& p, const std::string& command, std::string body,
                          std::chrono::seconds timeout = std::chrono::seconds(10)) {
  orlo::http::Request req;
  req.method = "POST";
  req.url = p.origin() + "/ipc/" + command;
  req.headers = bearer(p);
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = std::move(body);
  req.timeout = timeout;
  auto res = orlo::http::send(req);
  return res ? *res : orlo::http::Response{};
}

TEST(LoopbackHostLimits, IdleConnectionsNeitherExhaustDescriptorsNorStayOpen) {
  OrloProcess p(ORLO_EXECUTABLE);
  // A program that may open few files; local programs without the token open more idle
  // connections than that.
  rlimit few{256, 256};
  // Sets the limit on the running program from outside. Its hard limit is lowered too, so the
  // program cannot simply raise the soft one again.
  ASSERT_EQ(::prlimit(p.pid(), RLIMIT_NOFILE, &few, nullptr), 0);
  std::vector<std::unique_ptr<orlo::testing::RawConnection>> idle;
  // 400 connections against at most 256 descriptors: the program cannot hold them all and has to
  // give some up to serve anyone else.
  for (int i = 0; i < 400; ++i) idle.push_back(std::make_unique<orlo::testing::RawConnection>(p.port()));
  idle.back()->send("GET / HTTP/1.1\r\nHost: 127.0.0.1:");  // a header that never ends

  // Calls are still served at once.
  for (int i = 0; i < 5; ++i) {
    auto started = std::chrono::steady_clock::now();
    auto res = call(p, "is_admin_build", "{}");
    EXPECT_EQ(res.status, 200) << "call " << i;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "call " << i;
  }

  // An authorised body may take longer than a header: its rest is sent once a header begun
  // after it has timed out (and the idle ones time out meanwhile).
  orlo::testing::RawConnection slow_body(p.port());
  // The length of 12 covers both halves: the five bytes {"a": sent now and the seven bytes "slow"}
  // sent further down.
  slow_body.send("POST /ipc/is_admin_build HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p.port()) +
                 "\r\nAuthorization: Bearer " + p.token() + "\r\nContent-Length: 12\r\n\r\n{\"a\":");
  // Begun after the slow body, so when the host gives this one up, the body has been waiting for
  // longer than a header may take. It serves as the clock for the last part of the test.
  orlo::testing::RawConnection later_header(p.port());
  later_header.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:");
  // Connections that sent no complete request are closed after a few seconds, not a minute.
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(
      orlo::BuildConfig{}.loopback_request_timeout + std::chrono::seconds(25));
  EXPECT_TRUE(idle.back()->closed_within(limit)) << "a trickled header kept its connection";
  // This one sent nothing at all, whereas the last sent part of a header. It has been open just as
  // long, so only a short extra wait is allowed.
  EXPECT_TRUE(idle[idle.size() - 2]->closed_within(std::chrono::seconds(5))) << "an idle connection stayed open";
  ASSERT_TRUE(later_header.closed_within(limit)) << "a trickled header kept its connection";
  // Sent only after the later header was closed; completing the body must still bring a normal
  // answer.
  slow_body.send("\"slow\"}");
  auto res = slow_body.read_answer();
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, "false");
  EXPECT_TRUE(p.running());
}

TEST(LoopbackHostLimits, AHugeFrontendErrorIsCutInTheLog) {
  orlo::testing::TempDir data;
  {
    // The program gets a data directory of the test's own, and the enclosing block ends the
    // program before its log is read.
    OrloProcess p(ORLO_EXECUTABLE, {"--serve"}, std::chrono::seconds(20), data.path());
    const std::string message(8u << 20, 'm');
    auto res = call(p, "send_frontend_error",
                    json{{"message", message}, {"stack", "at x"}, {"component", "Probe"}}.dump(), std::chrono::seconds(60));
    ASSERT_EQ(res.status, 200) << res.body.substr(0, 200);
  }
  std::string log;
  // The log is searched for by name below the data directory, so the test does not depend on the
  // exact folder. If no log is found the text stays empty and the two searches below fail.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data.path()))
    if (entry.path().filename() == "ORLO Desktop.log") {
      std::ifstream in(entry.path(), std::ios::binary);
      log.assign(std::istreambuf_iterator<char>(in), {});
    }
  // The message was 8 MiB; at most 40,000 bytes may remain of the whole log, other entries
  // included.
  EXPECT_LE(log.size(), 40000u);
  EXPECT_NE(log.find("[frontend] [Probe] mmm"), std::string::npos);
  // The start of the message is kept, and an ellipsis with a note of the cut replaces the rest.
  EXPECT_NE(log.find("\u2026 [cut from "), std::string::npos);
}

// Resident memory of `p` in MiB.
long rss_mib(const OrloProcess& p) { return p.rss_kib() / 1024; }

TEST(LoopbackHostLimits, EventsAreHeldOnceForAllSocketsAndTheSlowestIsDropped) {
  OrloProcess p(ORLO_EXECUTABLE);
  const std::string events = "/events?token=" + p.token();
  // Each event carries 1 MiB of filler, so the number of events a socket is behind is also its
  // backlog in MiB.
  const std::string mib(1 << 20, 'e');
  auto emit_mib = [&](int n) {
    auto res = call(p, "plugin:event%7Cemit", json{{"event", "bulk"}, {"payload", {{"n", n}, {"fill", mib}}}}.dump());
    ASSERT_EQ(res.status, 200) << res.body;
  };
  EventClient reader(p.port(), events);
  EventClient slowest(p.port(), events);
  ASSERT_TRUE(reader.open() && slowest.open());
  // Shared by both sending loops: events 0 to 19 go out before the forty sockets join, and 20 to
  // 44 after.
  int n = 0;
  // The slowest socket falls 20 MiB behind before the others join.
  for (; n < 20; ++n) {
    emit_mib(n);
    ASSERT_TRUE(reader.read()) << n;
  }
  std::vector<std::unique_ptr<EventClient>> behind;
  for (int i = 0; i < 40; ++i) {
    behind.push_back(std::make_unique<EventClient>(p.port(), events));
    ASSERT_TRUE(behind.back()->open());
  }
  // Taken when the slowest socket's backlog and the forty connections already exist, so the growth
  // measured is that of the next 25 events only.
  const long before = rss_mib(p);
  // 25 MiB more: the slowest socket passes the bound, the others stay within it.
  for (; n < 45; ++n) {
    emit_mib(n);
    ASSERT_TRUE(reader.read()) << n;
  }
  const long grown = rss_mib(p) - before;
  // Forty sockets 25 MiB behind each would be about a gigabyte if each held its own copy.
  EXPECT_LT(grown, 400) << "MiB held for 40 sockets 25 MiB behind";

  // The slowest socket was sent 45 events of 1 MiB, more than the 32 MiB bound. Reading it to its
  // end gives only what had left the queue before it was dropped.
  int slowest_got = 0;
  while (slowest.read()) ++slowest_got;
  EXPECT_LT(slowest_got, 45) << "the slowest socket was never dropped";
  for (std::size_t i = 0; i < behind.size(); ++i) {
    int got = 0;
    // Stops at exactly 25, the number sent since these sockets joined. They are still open, so one
    // more read would wait for an event that never comes.
    for (; got < 25; ++got) {
      auto msg = behind[i]->read();
      if (!msg) break;
    }
    EXPECT_EQ(got, 25) << "socket " << i << " was dropped though it was within the bound";
  }
  EXPECT_TRUE(p.running());
}

TEST(LoopbackHostLimits, ALargeBodyDoesNotHoldUpOtherConnections) {
  OrloProcess p(ORLO_EXECUTABLE);
  // 40 MB of small values: seconds of work and gigabytes if it were parsed; refused unread.
  std::string costly = R"({"values":[0)";
  costly.reserve(40u << 20);
  while (costly.size() < (40u << 20)) costly += ",0";
  costly += "]}";
  // 40 MB within the bounds: parsed on a worker of the run time.
  std::string allowed = R"({"values":[0)";
  // About a hundred thousand values are within the bound; the image text then brings the body to
  // the same size as the other. Size alone is thus not what gets a body refused.
  for (int i = 0; i < 100000; ++i) allowed += ",0";
  allowed += R"(],"image":")" + std::string(40u << 20, 'i') + R"("})";
  std::atomic<bool> done{false};
  // Sends the refused and the accepted body in turn, twice, while the main thread measures. The
  // flag is set last and ends the measuring loop.
  std::thread sender([&] {
    for (int round = 0; round < 2; ++round) {
      auto res = call(p, "is_admin_build", costly, std::chrono::seconds(120));
      EXPECT_EQ(res.status, 400) << res.body;
      EXPECT_NE(res.body.find("values"), std::string::npos) << res.body;
      res = call(p, "is_admin_build", allowed, std::chrono::seconds(120));
      EXPECT_EQ(res.status, 200) << res.body;
    }
    done = true;
  });
  // Page files and calls on other connections keep being answered meanwhile.
  std::chrono::steady_clock::duration worst{};
  // Counted so that the test cannot pass without having measured anything, should the sender
  // finish first.
  int probes = 0;
  while (!done) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(call(p, "plugin:app%7Cname", "{}").status, 200);
    orlo::http::Request page;
    page.url = p.origin() + "/";
    page.timeout = std::chrono::seconds(10);
    EXPECT_TRUE(orlo::http::send(page));
    // One probe is a call and a page request together, so the worst time covers both.
    worst = std::max(worst, std::chrono::steady_clock::now() - started);
    ++probes;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  sender.join();
  EXPECT_GT(probes, 0);
  // Generous for slow and instrumented builds; without the bounds a probe waited for the
  // whole parse.
  EXPECT_LT(worst, std::chrono::seconds(3)) << "a probe waited for the large body";
}

// The peak resident memory of a program (KiB).
long peak_rss_kib(const OrloProcess& p) {
  // VmHWM is the kernel's high-water mark of resident memory. The number is read from behind the
  // six characters of the name; atol skips the blanks and stops at the unit. Without such a line
  // the result is -1.
  std::ifstream status("/proc/" + std::to_string(p.pid()) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Every part of a chunked request is bounded, and only `chunked` alone frames a body: each
// refusal is answered and closes the connection, and none costs the program the size sent.
TEST(LoopbackHostLimits, EveryPartOfAChunkedRequestIsBounded) {
  OrloProcess p(ORLO_EXECUTABLE);
  const std::string head = "POST /ipc/is_admin_build HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p.port()) +
                           "\r\nAuthorization: Bearer " + p.token() + "\r\n";
  const std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
  const std::size_t huge = 16u << 20;
  // Each field is eight bytes long, so about two million of them make up the 16 MiB. None is large
  // by itself; only a bound on their total can stop them.
  std::string small_fields;
  while (small_fields.size() < huge) small_fields += "X-T: v\r\n";
  struct Case {
    std::string name, request;
    int status;
    std::string lead;
  };
  // The first case is a valid size: zeros in front of a 2 do not change its value, so only the
  // length of the line is at fault. A list that does not end in chunked leaves the end of the body
  // unknown and gets 400, while one that does end so but names another coding before it gets 501.
  // Two headers are read as one list.
  const std::vector<Case> cases = {
      {"a chunk size line of 16 MiB", chunked + std::string(huge, '0') + "2\r\n{}\r\n0\r\n\r\n", 400,
       "malformed request: a chunk header"},
      {"a chunk extension of 16 MiB", chunked + "2;" + std::string(huge, 'e') + "\r\n{}\r\n0\r\n\r\n", 400,
       "malformed request: a chunk header"},
      {"16 MiB of trailers in small fields", chunked + "2\r\n{}\r\n0\r\n" + small_fields + "\r\n", 400,
       "malformed request: a chunk header"},
      {"one trailer field over 64 KiB", chunked + "2\r\n{}\r\n0\r\nX-Big: " + std::string(70'000, 'b') + "\r\n\r\n",
       400, "malformed request: a chunk header"},
      {"chunked, then gzip", head + "Transfer-Encoding: chunked, gzip\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 400,
       "malformed request: the last transfer coding"},
      {"gzip alone", head + "Transfer-Encoding: gzip\r\n\r\n{}", 400, "malformed request: the last transfer coding"},
      {"gzip, then chunked", head + "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 501,
       "transfer coding not supported"},
      {"gzip and chunked in two headers",
       head + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 501,
       "transfer coding not supported"},
  };
  // The peak never goes down, so one reading before the cases and one after them show the
  // costliest case of all.
  const long peak_before = peak_rss_kib(p);
  for (const auto& c : cases) {
    orlo::testing::RawConnection conn(p.port());
    conn.send(c.request);
    auto res = conn.read_answer();
    EXPECT_EQ(res.status, c.status) << c.name << ": " << res.body;
    auto err = json::parse(res.body, nullptr, false);
    ASSERT_TRUE(err.is_object() && err["error"].is_string()) << c.name << ": " << res.body;
    EXPECT_EQ(err["error"].get<std::string>().rfind(c.lead, 0), 0u) << c.name << ": " << res.body;
    // What is left of a refused body must not be read as the next request, so the connection has
    // to end after the answer.
    EXPECT_TRUE(conn.closed_within(std::chrono::seconds(10))) << c.name << ": the connection stayed open";
  }
  // Any one case held whole would cost 16 MiB. AddressSanitizer keeps freed blocks in its
  // quarantine rather than reuse them, so there each read buffer counts again.
  const long bound_kib = (orlo::testing::kTimeScale == 1 ? 8 : 12) * 1024;
  EXPECT_LT(peak_rss_kib(p) - peak_before, bound_kib) << "KiB more at the peak";

  // Within the bounds, a chunked body with an extension and a trailer is taken.
  orlo::testing::RawConnection conn(p.port());
  conn.send(chunked + "2;name=value\r\n{}\r\n0\r\nX-Trailer: " + std::string(1000, 't') + "\r\n\r\n");
  auto res = conn.read_answer();
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, "false");
  EXPECT_TRUE(p.running());
}

// Event sockets are bounded apart from the connections: past the bound one is refused, calls
// are still answered, and a socket that closes makes room for the next.
TEST(LoopbackHostLimits, EventSocketsAreBounded) {
  OrloProcess p(ORLO_EXECUTABLE);
  const std::string target = "/events?token=" + p.token();
  std::vector<std::unique_ptr<EventClient>> sockets;
  // Opens sockets until one is refused, keeping the earlier ones open. The ASSERT ends the loop at
  // a hundred if no refusal ever comes.
  for (;;) {
    sockets.push_back(std::make_unique<EventClient>(p.port(), target));
    if (!sockets.back()->open()) break;
    ASSERT_LT(sockets.size(), 100u) << "event sockets without a bound";
  }
  EXPECT_EQ(sockets.back()->status(), 503);
  EXPECT_EQ(sockets.size(), 65u) << "64 sockets open, the next refused";
  // Removes the refused client, so that the list holds open sockets only; the front one is closed
  // next.
  sockets.pop_back();
  EXPECT_EQ(call(p, "is_admin_build", "{}").status, 200);
  sockets.front()->close();
  bool reopened = false;
  // The program learns of the close in its own time, so the attempt is repeated for up to 200
  // times 25 ms, about five seconds. Each refused client is gone before the next try.
  for (int i = 0; i < 200 && !reopened; ++i) {
    EventClient again(p.port(), target);
    reopened = again.open();
    if (!reopened) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(reopened) << "a closed socket's place was not given back";
}

}  // namespace

namespace {

// A connection that asks and never reads, with a small receive window, so that an answer
// stays with the program instead of the kernel's buffers.
struct NonReader {
  // Owned by this object and closed in its destructor. A copy would close the same number twice,
  // which is why the test keeps the objects behind unique pointers.
  int fd = -1;
  explicit NonReader(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Has to be set before connecting, because the window the peer is told about is settled from
    // the handshake on.
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      // A failed connection is marked by -1, and both methods then answer false instead of using a
      // closed descriptor.
      fd = -1;
    }
  }
  ~NonReader() {
    if (fd >= 0) ::close(fd);
  }
  bool send_all(const std::string& bytes) const {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it the signal would
    // end the whole test program. A partial write counts as failure.
    return fd >= 0 && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Whether the program has begun to answer.
  bool answered() const {
    // FIONREAD tells how many bytes wait to be read without taking them, so the receive window
    // stays as full as it was.
    int n = 0;
    return fd >= 0 && ::ioctl(fd, FIONREAD, &n) == 0 && n > 0;
  }
};

}  // namespace

// Callers without the token who ask for the largest file again and again and take nothing hold
// one shared copy of it between them, not one each, and a good caller is served meanwhile.
TEST(LoopbackHostLimits, AnswersNobodyTakesShareOneCopyOfTheFile) {
  auto saved = orlo::build_config();
  orlo::build_config() = orlo::BuildConfig{};
  auto ctx = orlo::app_context::build_app_context();
  orlo::build_config() = saved;
  ASSERT_TRUE(ctx);
  if (!ctx->assets || ctx->assets->entries().empty()) GTEST_SKIP() << "the build embeds no interface";
  // Chosen by decompressed size, since that is what an answer has to carry. An entry that cannot
  // be read is passed over.
  std::string largest;
  std::size_t size = 0;
  for (const auto& e : ctx->assets->entries())
    if (auto bytes = ctx->assets->get(e.key); bytes && bytes->size() > size) {
      size = bytes->size();
      largest = std::string(e.key);
    }
  ASSERT_GT(size, 256u * 1024) << "the test needs a large file to ask for";

  OrloProcess p(ORLO_EXECUTABLE);
  // Returns the time of one complete download and records a failure if the status or size is
  // wrong. It is used once in a quiet program and once while the others hold their connections.
  const auto fetch = [&] {
    orlo::http::Request req;
    req.url = p.origin() + largest;
    req.timeout = std::chrono::seconds(30);
    auto started = std::chrono::steady_clock::now();
    auto res = orlo::http::send(req);
    EXPECT_TRUE(res && res->status == 200 && res->body.size() == size) << (res ? res->body.substr(0, 200) : res.error());
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  };
  // Done before the memory is read, so whatever the first answer makes the program load is already
  // part of the starting value.
  const auto calm = fetch();
  const long before = p.rss_kib();
  ASSERT_GT(before, 0);

  constexpr int kConnections = 128;
  const std::string request = "GET " + largest + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p.port()) + "\r\n\r\n";
  std::vector<std::unique_ptr<NonReader>> readers;
  for (int i = 0; i < kConnections; ++i) {
    readers.push_back(std::make_unique<NonReader>(p.port()));
    // Four requests in one write on each connection make 512 in all. None of the answers is read,
    // so the later ones pile up behind the first.
    ASSERT_TRUE(readers.back()->send_all(request + request + request + request)) << "connection " << i;
  }
  // Every connection has its first answer under way: the program holds what it holds for them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::all_of(readers.begin(), readers.end(), [](const auto& r) { return r->answered(); })) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "not every connection was answered";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Taken before the good caller's second download, so that its cost is not included. For a file
  // of 1 MiB the limit below is 128 times 1 MiB divided by 4, so 32 MiB, where a copy for each
  // connection would take 128 MiB.
  const long held_kib = p.rss_kib() - before;
  const auto busy = fetch();
  std::printf("held %ld KiB for %d connections; a good caller took %lld ms (%lld ms before)\n", held_kib,
              kConnections, static_cast<long long>(busy.count()), static_cast<long long>(calm.count()));
  // One copy each would be kConnections times the file. The bound is a quarter of that: what the
  // connections themselves cost (a sanitizer's shadow memory included) stays far below it.
  EXPECT_LT(held_kib * 1024, static_cast<long>(kConnections * size / 4)) << held_kib << " KiB held";
  EXPECT_TRUE(p.running());
}

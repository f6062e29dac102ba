// The loopback host against the real executable (`--serve`, no display), a real HTTP client
// and a real WebSocket client.
#include <gtest/gtest.h>

#include "util/build_config.hpp"

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app_context/context.hpp"
#include "shell/context.hpp"
#include "support/loopback_client.hpp"
#include "support/orlo_process.hpp"
#include "support/time_scale.hpp"
#include "util/http.hpp"

namespace {

using json = nlohmann::json;
using orlo::testing::EventClient;
using orlo::testing::KeepAliveClient;
using orlo::testing::OrloProcess;
using Headers = std::vector<std::pair<std::string, std::string>>;

class LoopbackHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { proc_ = new OrloProcess(ORLO_EXECUTABLE); }
  static void TearDownTestSuite() {
    delete proc_;
    proc_ = nullptr;
  }
  void TearDown() override { ASSERT_TRUE(proc_->running()) << "the program ended during the test"; }

  static OrloProcess& proc() { return *proc_; }
  static std::string base() { return proc_->origin(); }
  static Headers auth() { return {{"Authorization", "Bearer " + proc_->token()}}; }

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

  static orlo::http::Response get(const std::string& path, Headers headers = {}) {
    orlo::http::Request req;
    req.url = base() + path;
    req.headers = std::move(headers);
    req.timeout = std::chrono::seconds(30);
    auto res = orlo::http::send(req);
    EXPECT_TRUE(res) << path << ": " << (res ? "" : res.error());
    return res ? *res : orlo::http::Response{};
  }

  static void emit(const std::string& event, const json& payload) {
    auto res = post("/ipc/plugin:event%7Cemit", json{{"event", event}, {"payload", payload}}.dump());
    ASSERT_EQ(res.status, 200) << res.body;
    ASSERT_EQ(res.body, "null");
  }

  static std::string events_target() { return "/events?token=" + proc_->token(); }

  static inline OrloProcess* proc_ = nullptr;
};

TEST_F(LoopbackHost, AddressCarriesALongRandomToken) {
  EXPECT_EQ(proc().url().rfind("http://127.0.0.1:", 0), 0u) << proc().url();
  EXPECT_GE(proc().token().size(), 32u);
  EXPECT_EQ(proc().token().find_first_not_of("0123456789abcdef"), std::string::npos);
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

TEST_F(LoopbackHost, BadBodiesAreRejected) {
  struct Case {
    std::string body;
    std::string lead;
  };
  const std::vector<Case> cases = {
      {"{not json", "invalid JSON body: "},
      {"[1,2]", "the arguments must be a JSON object"},
      {"\"text\"", "the arguments must be a JSON object"},
  };
  for (const auto& c : cases) {
    auto res = post("/ipc/is_admin_build", c.body);
    EXPECT_EQ(res.status, 400) << c.body;
    auto err = json::parse(res.body, nullptr, false);
    ASSERT_TRUE(err.is_object() && err["error"].is_string()) << res.body;
    EXPECT_EQ(err["error"].get<std::string>().rfind(c.lead, 0), 0u) << res.body;
  }
}

TEST_F(LoopbackHost, CallsWithoutTheRightTokenAreUnauthorized) {
  std::string wrong = proc().token();
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  const std::vector<std::pair<std::string, Headers>> cases = {
      {"no header", {}},
      {"wrong token", {{"Authorization", "Bearer " + wrong}}},
      {"short token", {{"Authorization", "Bearer " + proc().token().substr(1)}}},
      {"other scheme", {{"Authorization", "Basic " + proc().token()}}},
      {"empty bearer", {{"Authorization", "Bearer "}}},
  };
  for (const auto& [label, headers] : cases) {
    for (std::string path : {"/ipc/is_admin_build", "/dialog-answers"}) {
      auto res = post(path, "{}", headers);
      EXPECT_EQ(res.status, 401) << label << " " << path;
      EXPECT_EQ(res.headers["www-authenticate"], "Bearer") << label;
      EXPECT_EQ(res.body.find(proc().token()), std::string::npos);
    }
  }
  // The query form is for the event socket only.
  EXPECT_EQ(post("/ipc/is_admin_build?token=" + proc().token(), "{}", {}).status, 401);
  // A lower-case scheme is still a bearer token.
  EXPECT_EQ(post("/ipc/is_admin_build", "{}", {{"Authorization", "bearer " + proc().token()}}).status, 200);
}

TEST_F(LoopbackHost, ForeignHostOrOriginIsForbidden) {
  const std::string port = std::to_string(proc().port());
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
    headers.insert(headers.end(), c.extra.begin(), c.extra.end());
    std::string label = c.extra[0].first + ": " + c.extra[0].second;
    EXPECT_EQ(post("/ipc/is_admin_build", "{}", headers).status, c.status) << label;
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
  const std::vector<Case> cases = {
      {"GET", "/ipc/is_admin_build", 405},
      {"POST", "/", 405},
      {"GET", "/dialog-answers", 405},
      {"GET", "/events?token=" + proc().token(), 426},
  };
  for (const auto& c : cases) {
    orlo::http::Request req;
    req.method = c.method;
    req.url = base() + c.path;
    req.headers = auth();
    auto res = orlo::http::send(req);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.method << " " << c.path;
  }
  // A page request that announces a body is refused before any of it is read.
  orlo::http::Request req;
  req.method = "GET";
  req.url = base() + "/";
  req.headers = {{"Content-Length", "150000000"}};
  auto res = orlo::http::send(req);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
}

TEST_F(LoopbackHost, EventSocketNeedsTheToken) {
  std::string wrong = proc().token();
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
  EXPECT_EQ(ws.read().value_or("<nothing>"), R"({"event":"test-event","payload":{"x":1}})");
}

TEST_F(LoopbackHost, OneLargeEventIsDeliveredNotTakenForABacklog) {
  EventClient ws(proc().port(), events_target());
  ASSERT_TRUE(ws.open());
  const std::string big(33 * 1024 * 1024, 'x');  // over the backlog's byte bound on its own
  emit("big", big);
  emit("after", 1);
  auto first = ws.read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), big.size() + std::string(R"({"event":"big","payload":""})").size());
  EXPECT_EQ(ws.read().value_or("<nothing>"), R"({"event":"after","payload":1})");
}

TEST_F(LoopbackHost, EventsArriveInEmissionOrderAtEverySocket) {
  EventClient a(proc().port(), events_target());
  EventClient b(proc().port(), "/events", auth());
  ASSERT_TRUE(a.open() && b.open());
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
  const std::string hostile = "\"quoted\" </script><script>alert(1)</script> \\ \xE2\x80\xA8 \xE2\x80\xA9 '";
  EventClient ws(proc().port(), events_target());
  ASSERT_TRUE(ws.open());
  emit("hostile", json{{"text", hostile}});
  auto msg = ws.read();
  ASSERT_TRUE(msg);
  EXPECT_EQ(json::parse(*msg)["payload"]["text"], hostile);

  // Through an error text as well: the name comes back inside the JSON string.
  std::string encoded;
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
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20) * orlo::testing::kTimeScale);
  int received = 0;
  while (slow.read()) ++received;
  EXPECT_LT(received, count) << "the slow client was never dropped";
}

TEST_F(LoopbackHost, LargeBodiesAreAcceptedUpToTheLimit) {
  std::string big = R"({"blob":")" + std::string(30u << 20, 'A') + R"("})";
  auto res = post("/ipc/is_admin_build", big);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "false");

  std::string too_big(161u << 20, ' ');
  res = post("/ipc/is_admin_build", too_big);
  EXPECT_EQ(res.status, 413);
}

TEST_F(LoopbackHost, DialogAnswersAreQueued) {
  auto res = post("/dialog-answers", R"("/tmp/chosen folder")");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "null");
  EXPECT_EQ(post("/dialog-answers", "null").status, 200);
  EXPECT_EQ(post("/dialog-answers", "{oops").status, 400);
  // Without a window, the dialogs answer from the queue in order, then as cancelled.
  const std::string options = R"({"options":{"directory":true}})";
  EXPECT_EQ(post("/ipc/plugin:dialog%7Copen", options).body, R"("/tmp/chosen folder")");
  EXPECT_EQ(post("/ipc/plugin:dialog%7Copen", options).body, "null");
  EXPECT_EQ(post("/ipc/plugin:dialog%7Csave", options).body, "null");
}

TEST_F(LoopbackHost, ManyConnectionsAtOnceAreAllAnswered) {
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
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
          req.url = base() + "/ipc/Is_admin_build";
          req.headers = auth();
          auto r = orlo::http::send(req);
          if (r && r->status == 400) ++good;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 16 * 50);
}

TEST_F(LoopbackHost, AssetsFollowTheServingRule) {
  // The executable runs with the shipped origins; build the same context here.
  auto saved = orlo::build_config();
  orlo::build_config() = orlo::BuildConfig{};
  auto ctx = orlo::app_context::build_app_context();
  orlo::build_config() = saved;
  ASSERT_TRUE(ctx);
  auto res = get("/?token=" + proc().token());
  EXPECT_EQ(res.headers["x-content-type-options"], "nosniff");
  if (!ctx->assets || ctx->assets->entries().empty()) {
    EXPECT_EQ(res.status, 404);
    GTEST_SKIP() << "the build embeds no interface";
  }
  auto page = orlo::shell::serve_asset(*ctx, "/");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, page.bytes);
  EXPECT_EQ(res.headers["content-type"], "text/html");
  EXPECT_EQ(res.headers["content-security-policy"], page.csp.value_or("<none>"));
  EXPECT_EQ(get("/dashboard").body, page.bytes);
  for (const auto& entry : ctx->assets->entries()) {
    std::string key(entry.key);
    auto file = get(key);
    EXPECT_EQ(file.status, 200) << key;
    EXPECT_EQ(file.body, ctx->assets->get(key).value_or("")) << key;
    EXPECT_EQ(file.headers["content-type"], orlo::shell::content_type_for(key)) << key;
    EXPECT_EQ(file.headers.contains("content-security-policy"), file.headers["content-type"] == "text/html") << key;
  }
}

TEST_F(LoopbackHost, KeepAliveConnectionServesManyCalls) {
  KeepAliveClient c(proc().port(), proc().token());
  for (int i = 0; i < 200; ++i) {
    auto a = c.post(i % 2 ? "/ipc/is_admin_build" : "/ipc/plugin:os%7Chostname", "{}");
    ASSERT_EQ(a.status, i % 2 ? 200 : 400) << i;
    EXPECT_EQ(a.header("Connection").empty() || a.header("Connection") == "keep-alive", true);
  }
}

}  // namespace

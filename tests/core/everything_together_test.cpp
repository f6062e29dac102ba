// Every part at once while the machine changes under them. The real program (test entry point)
// runs against a real keyring daemon, with its data folder on a small disk and its wall clock
// stepped for it alone (support/wall_offset_preload.c), signed in to the web-service fake behind one origin that
// also carries the relay, with an incoming webhook on the listener, an outgoing one, three tool
// servers (standard input/output, streamable HTTP, HTTP with server-sent events), a daily and a
// weekly schedule, syncs, local chat turns and page errors that quote every stored secret. In
// turn it restarts the keyring, fills the disk, steps the clock back and forward, drops the web
// service and the relay, kills a tool server, and restarts the program with the keyring coming
// up after it. After each it checks that the statuses read are true, that the part came back by
// itself, and at the end that no stored value left in an upload or a log and that every
// acknowledged settings save survived the restart.
//
// For CI (ORLO_LONG_TESTS): about a minute and a half, most of it the waits for the disturbed
// parts to come back and the windows in which a schedule must not run; its CTest bound is 600 s
// (CMakeLists.txt), since a machine with two cores runs it at a fraction of that speed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "local_llm/fake_ollama.hpp"
#include "local_llm/scripts.hpp"
#include "mcp/mcp_fixture.hpp"
#include "support/fake_service.hpp"
#include "support/http_server.hpp"
#include "support/ipc_call.hpp"
#include "support/keyring_daemon.hpp"
#include "support/orlo_process.hpp"
#include "support/small_disk.hpp"
#include "support/switch_proxy.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"
#include "support/ws_server.hpp"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace orlo::testing;
using namespace std::chrono_literals;

namespace {

constexpr const char* kAppDir = "ca.vantel.orlo-desktop";

// A value no text holds by chance, made at run time: the test keeps no secret of its own.
std::string fresh_secret(std::mt19937_64& rng, const std::string& lead) {
  static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
  std::string out = lead;
  for (int i = 0; i < 32; ++i) out += kAlphabet[rng() % (sizeof kAlphabet - 1)];
  return out;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string percent_encoded(const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s)
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      out += static_cast<char>(c);
    else
      out += {'%', kHex[c >> 4], kHex[c & 15]};
  return out;
}

// Polls `check` until it holds or `limit` passes.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit * kTimeScale;
  for (;;) {
    if (check()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// The pids of running processes whose command line holds `needle`.
std::vector<pid_t> processes_with(const std::string& needle) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = read_all(it->path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(needle) != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

// The wall clock the program reads: a signed count of seconds that the preloaded library reads
// through a shared mapping at every call, written in place so the mapping sees each step.
class SteppedClock {
 public:
  explicit SteppedClock(fs::path file) : file_(std::move(file)) {
    fd_ = ::open(file_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    set(0s);
  }
  ~SteppedClock() { ::close(fd_); }
  void set(std::chrono::seconds offset) {
    const std::int64_t n = offset.count();
    ASSERT_EQ(::pwrite(fd_, &n, sizeof n, 0), static_cast<ssize_t>(sizeof n));
  }
  const fs::path& file() const { return file_; }

 private:
  fs::path file_;
  int fd_ = -1;
};

class EverythingTogether : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("ORLO_LONG_TESTS")) GTEST_SKIP() << "a long run for CI (ORLO_LONG_TESTS)";
    if (!KeyringDaemon::available()) GTEST_SKIP() << "no gnome-keyring-daemon or dbus-daemon here";
#ifndef ORLO_WALL_OFFSET_PRELOAD
    GTEST_SKIP() << "the wall clock cannot be stepped in this build";
#endif
    disk_ = std::make_unique<SmallDisk>(dir_.path() / "disk", 256u << 20);
    if (!disk_->mounted()) GTEST_SKIP() << disk_->why();
    data_ = dir_.path() / "disk" / "data";
    fs::create_directories(data_);
    fs::create_directories(dir_.path() / "home");
    fs::create_directories(dir_.path() / "tmp");
    keyring_ = std::make_unique<KeyringDaemon>(dir_.path() / "keyring");
    keyring_->start();

    std::mt19937_64 rng(std::random_device{}());
    access_ = fresh_secret(rng, "acc-");
    refresh_ = fresh_secret(rng, "ref-");
    anthropic_ = fresh_secret(rng, "sk-ant-api03-");
    admin_ = fresh_secret(rng, "adm-");
    stdio_token_ = fresh_secret(rng, "tok-");
    http_key_ = fresh_secret(rng, "hk-");
    hook_token_ = fresh_secret(rng, "ht-");
    hook_auth_ = fresh_secret(rng, "ha-");
    secrets_ = {access_, refresh_, anthropic_, admin_, stdio_token_, http_key_, hook_token_, hook_auth_};

    service_.serve_business(20);
    service_.on_json("POST", "/api/auth/token/",
                     {{"access_token", access_},
                      {"refresh_token", refresh_},
                      {"user", {{"id", 7}, {"email", "ada@example.com"}, {"first_name", "Ada"}, {"last_name", "L"}}}});
    service_.on("POST", "/api/orlo/devices/register/", {{.status = 201}});
    service_.on_json("POST", "/api/orlo/telemetry/", json::object());
    front_ = std::make_unique<SwitchProxy>(port_of(service_.origin()), relay_.port(), "/ws/");

    model_.on("/api/tags", [](const HttpRequest&) {
      return HttpResponse{200, R"({"models":[{"name":"llama3.2:3b","size":1}]})"};
    });
    model_.on("/api/chat", [](const HttpRequest&) {
      return pieces({json{{"message", {{"role", "assistant"}, {"content", "All is well."}}}, {"done", true}}.dump() + "\n"});
    });
    http_server_ = std::make_unique<NodePeer>(std::vector<std::string>{mcp_fixture("http_server.mjs")});
    sse_server_ = std::make_unique<SseFixture>("stream");

    const std::string closed = "http://127.0.0.1:9";
    std::ofstream(dir_.path() / "overrides.json")
        << json{{"service_origin", front_->origin()},
                {"ollama_origin", model_.origin()},
                {"cdn_origin", closed},
                {"anthropic_messages_url", closed},
                {"openai_chat_url", closed},
                {"admin_intelligence_origin", closed},
                {"elevenlabs_origin", closed},
                {"http_timeout", 5000},
                {"telemetry_flush_delay", 200},
                {"store_save_delay", 5},
                {"secret_learning_bound", 2000},
                {"mcp_liveness_interval", 500},
                {"automation_first_delay", 100},
                {"automation_check_interval", 100},
                {"sync_first_delay", 100},
                {"relay_backoff", {200, 400}},
                {"relay_token_wait", 200},
                {"relay_stable_after", 500}}
               .dump();
  }

  static int port_of(const std::string& origin) { return std::stoi(origin.substr(origin.rfind(':') + 1)); }

  // The program, with the stepped clock for it alone (its tool servers inherit it).
  void start_program() {
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", keyring_->bus_address());
    ScopedEnv home("HOME", (dir_.path() / "home").string());
    ScopedEnv tmp("TMPDIR", (dir_.path() / "tmp").string());
#ifdef ORLO_WALL_OFFSET_PRELOAD
    ScopedEnv preload("LD_PRELOAD", std::string(ORLO_WALL_OFFSET_PRELOAD));
#endif
    ScopedEnv file("ORLO_WALL_OFFSET_FILE", clock_.file().string());
    proc_ = std::make_unique<OrloProcess>(
        ORLO_TESTHOST, std::vector<std::string>{"--serve", "--overrides", (dir_.path() / "overrides.json").string()},
        30s * kTimeScale, data_);
  }

  std::pair<bool, json> call(const std::string& cmd, const json& args = json::object()) {
    try {
      return ipc_call(*proc_, cmd, args, 30s * kTimeScale);
    } catch (const std::exception& e) {
      return {false, std::string("no answer: ") + e.what()};
    }
  }
  json must(const std::string& cmd, const json& args = json::object()) {
    auto [ok, answer] = call(cmd, args);
    EXPECT_TRUE(ok) << cmd << ": " << answer;
    return answer;
  }

  // The settings document the page saves: the three tool servers and a counter of saves.
  json settings_document(int counter) const {
    json servers = json::array(
        {{{"id", "local"},
          {"name", "Local"},
          {"enabled", true},
          {"command", "node"},
          {"args", {mcp_fixture("stdio_server.mjs"), "plain"}},
          {"secureKeys", {"TOKEN"}}},
         {{"id", "streamed"},
          {"name", "Streamed"},
          {"enabled", true},
          {"transport", "http"},
          {"url", http_server_->origin() + "/mcp"},
          {"headers", {{"X-Api-Key", ""}}},
          {"secureKeys", {"X-Api-Key"}}},
         {{"id", "events"}, {"name", "Events"}, {"enabled", true}, {"transport", "sse"}, {"url", sse_server_->origin() + "/sse"}}});
    return {{"mcpServers", servers}, {"voiceName", "Ada " + std::to_string(counter)}};
  }

  // Saves the document with the next counter; remembers the counter when the save is taken.
  void save_settings() {
    const int n = ++saves_tried_;
    auto [ok, answer] = call("save_orlo_settings", {{"settingsJson", settings_document(n).dump()}});
    if (ok) acknowledged_ = n;
    last_save_answer_ = ok ? "ok" : answer.dump();
  }

  // What the credential store says it is: "persistent", "locked", "memory", or its error.
  std::string store_state() {
    auto [ok, answer] = call("credential_store_status");
    return ok && answer.is_object() ? answer.value("state", "") : answer.dump();
  }

  // Whether the store reads the stdio server's key (and so has it learnt for masking).
  bool stored_key_readable() {
    auto names = call("mcp_check_credentials", {{"serverId", "local"}, {"keys", {"TOKEN"}}});
    return names.first && names.second.dump().find("TOKEN") != std::string::npos;
  }

  std::map<std::string, std::string> server_statuses() {
    std::map<std::string, std::string> out;
    auto [ok, rows] = call("mcp_get_status");
    if (ok && rows.is_array())
      for (const auto& r : rows) out[r.value("server_id", "")] = r.value("status", "");
    return out;
  }

  // The stdio server's environment holds the stored key, the HTTP server got its header.
  void expect_servers_carry_their_keys(const std::string& when) {
    SCOPED_TRACE(when);
    auto env = call("mcp_call_tool", {{"serverId", "local"}, {"toolName", "env"}, {"argumentsJson", R"({"name":"TOKEN"})"}});
    ASSERT_TRUE(env.first) << env.second;
    EXPECT_NE(env.second.dump().find(stdio_token_), std::string::npos) << "the stdio server runs without its key";
    auto seen = call("mcp_call_tool", {{"serverId", "streamed"}, {"toolName", "seen"}, {"argumentsJson", "{}"}});
    ASSERT_TRUE(seen.first) << seen.second;
    EXPECT_NE(seen.second.dump().find(http_key_), std::string::npos) << "the HTTP server runs without its header";
    auto echo = call("mcp_call_tool", {{"serverId", "events"}, {"toolName", "echo"}, {"argumentsJson", R"({"x":1})"}});
    EXPECT_TRUE(echo.first) << echo.second;
  }

  // A page's error report that quotes every stored value.
  void report_page_error(const std::string& when) {
    std::string message = when + ": request failed;";
    for (const auto& s : secrets_) message += " value=" + s;
    ASSERT_TRUE(call("send_frontend_error", {{"message", message},
                                             {"stack", "at load (x.js:1:1) Authorization: Bearer " + access_},
                                             {"component", "Soak"}})
                    .first);
    ++reports_;
  }

  // One turn of every part, and the statuses read against what runs.
  void round(const std::string& when) {
    SCOPED_TRACE(when);
    EXPECT_TRUE(eventually([&] { return call("sync_now").first; }, 15s)) << "the sync never came back";
    auto turn = call("chat_local", {{"message", "How are we doing?"},
                                    {"conversationId", "soak"},
                                    {"history", json::array()},
                                    {"siteDomain", ""},
                                    {"siteProducts", json::array()}});
    EXPECT_TRUE(turn.first) << turn.second;
    EXPECT_TRUE(eventually(
        [&] {
          auto s = server_statuses();
          return s["local"] == "running" && s["streamed"] == "running" && s["events"] == "running";
        },
        15s))
        << ::testing::PrintToString(server_statuses());
    expect_servers_carry_their_keys(when);
    EXPECT_TRUE(eventually([&] { return store_state() == "persistent"; }, 10s))
        << store_state();
    EXPECT_TRUE(eventually([&] { return call("relay_status").second.value("connected", false); }, 15s))
        << "the relay did not come back";
    // The incoming webhook on the listener.
    const int port = call("webhook_listener_status").second.value("port", 0);
    EXPECT_GT(port, 0);
    orlo::http::Request in;
    in.method = "POST";
    in.url = "http://127.0.0.1:" + std::to_string(port) + "/webhook/" + incoming_id_;
    in.headers = {{"X-Webhook-Secret", incoming_secret_}, {"Content-Type", "application/json"}};
    in.body = R"({"from":"soak"})";
    in.timeout = 10s;
    auto got = orlo::http::send(in);
    EXPECT_TRUE(got && got->status == 200) << (got ? got->body : got.error());
    EXPECT_EQ(must("webhook_test", {{"id", outgoing_id_}}), "Test webhook sent");
    report_page_error(when);
    save_settings();
    EXPECT_EQ(last_save_answer_, "ok") << when;
  }

  std::size_t runs_of(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : receiver_.requests())
      if (r.target == path) ++n;
    return n;
  }

  TempDir dir_;
  std::unique_ptr<SmallDisk> disk_;
  fs::path data_;
  std::unique_ptr<KeyringDaemon> keyring_;
  SteppedClock clock_{dir_.path() / "clock"};
  FakeService service_;
  WsServer relay_;
  std::unique_ptr<SwitchProxy> front_;
  FakeOllama model_;
  HttpServer receiver_{[](const HttpRequest&) { return HttpResponse{200, "{}"}; }};
  std::unique_ptr<NodePeer> http_server_;
  std::unique_ptr<SseFixture> sse_server_;
  std::unique_ptr<OrloProcess> proc_;

  std::string access_, refresh_, anthropic_, admin_, stdio_token_, http_key_, hook_token_, hook_auth_;
  std::vector<std::string> secrets_;
  std::string incoming_id_, incoming_secret_, outgoing_id_;
  int saves_tried_ = 0, acknowledged_ = 0, reports_ = 0;
  std::string last_save_answer_;
};

}  // namespace

TEST_F(EverythingTogether, EveryPartRecoversAndNoStoredValueLeaves) {
  start_program();

  // Set-up as a user does it through the page.
  must("save_cloud_provider", {{"providerId", "anthropic"}, {"apiKey", anthropic_}, {"model", "m-1"}, {"baseUrl", ""}});
  must("admin_set_api_key", {{"key", admin_}});
  save_settings();
  ASSERT_EQ(last_save_answer_, "ok");
  must("mcp_store_credential", {{"serverId", "local"}, {"key", "TOKEN"}, {"value", stdio_token_}});
  must("mcp_store_credential", {{"serverId", "streamed"}, {"key", "X-Api-Key"}, {"value", http_key_}});
  must("mcp_sync_enabled");
  json out = must("webhook_create", {{"name", "Out"},
                                     {"direction", "outgoing"},
                                     {"url", receiver_.origin() + "/hook"},
                                     {"events", {"*"}},
                                     {"headers", {{"X-Hook-Token", hook_token_}, {"Authorization", "Bearer " + hook_auth_}}}});
  outgoing_id_ = out.value("id", "");
  json in = must("webhook_create", {{"name", "In"}, {"direction", "incoming"}, {"url", ""}, {"events", json::array()}, {"headers", json::object()}});
  incoming_id_ = in.value("id", "");
  incoming_secret_ = in.value("secret", "");
  secrets_.push_back(incoming_secret_);
  must("webhook_start_listener", {{"port", 0}});
  // Signed in after the incoming webhook exists, so the session's start brings the relay up.
  must("auth_set_base_url", {{"baseUrl", front_->origin()}});
  must("auth_login", {{"email", "ada@example.com"}, {"password", "pw-not-a-secret"}});
  for (const auto& [name, unit] : {std::pair{"Daily", "days"}, std::pair{"Weekly", "weeks"}}) {
    json data = {{"name", name},
                 {"enabled", true},
                 {"site", ""},
                 {"trigger", {{"type", "schedule"}, {"config", {{"interval", "1"}, {"unit", unit}}}}},
                 {"actions", {{{"type", "webhook"}, {"config", {{"url", receiver_.origin() + "/" + unit}, {"body", "{}"}}}}}}};
    must("create_automation", {{"data", data.dump()}});
  }
  ASSERT_FALSE(HasFatalFailure());
  round("after the set-up");
  EXPECT_TRUE(eventually([&] { return runs_of("/days") == 1 && runs_of("/weeks") == 1; }, 10s))
      << runs_of("/days") << " daily, " << runs_of("/weeks") << " weekly runs";

  // The keyring goes away and comes back: the store follows it, a failed read restarts no
  // tool server without its key, and what is reported meanwhile stays masked.
  keyring_->kill();
  report_page_error("keyring gone");
  (void)call("mcp_sync_enabled");
  EXPECT_EQ(server_statuses()["local"], "running") << "a failed keyring read is not a changed setting";
  keyring_->start();
  EXPECT_TRUE(eventually([&] { return stored_key_readable(); }, 15s)) << "the stored key was never read again";
  round("after the keyring came back");

  // A full disk: a save is refused or kept until there is room, then everything goes on.
  ASSERT_TRUE(disk_->fill(0));
  save_settings();
  const int during_full = saves_tried_;
  (void)call("sync_now");
  report_page_error("disk full");
  disk_->empty();
  EXPECT_TRUE(eventually(
      [&] {
        // The settings file keeps the document as a text under its key.
        const json file = json::parse(read_all(data_ / kAppDir / "settings.json"), nullptr, false);
        if (!file.is_object() || !file.contains("orlo_settings") || !file["orlo_settings"].is_string()) return false;
        const json doc = json::parse(file["orlo_settings"].get<std::string>(), nullptr, false);
        return doc.is_object() && doc.value("voiceName", "") == "Ada " + std::to_string(during_full);
      },
      10s))
      << "the save made while the disk was full never reached the file (" << last_save_answer_ << ")";
  round("after the disk had room again");

  // The clock stepped back and forward: a step back runs no schedule again, and a step forward
  // past a schedule's interval runs it once (the rest of the table is the schedule's own tests).
  struct Step {
    std::chrono::seconds offset;
    std::size_t daily, weekly;
  };
  using days = std::chrono::days;
  for (const Step& s : {Step{-1h, 1, 1}, Step{-days(1), 1, 1}, Step{-days(30), 1, 1}, Step{0s, 1, 1},
                        Step{25h, 2, 1}, Step{days(8), 3, 2}, Step{0s, 3, 2}}) {
    SCOPED_TRACE("clock stepped by " + std::to_string(s.offset.count()) + " s");
    clock_.set(s.offset);
    // Fifteen of the scheduler's checks, after which the runs are counted.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(runs_of("/days"), s.daily);
    EXPECT_EQ(runs_of("/weeks"), s.weekly);
  }
  round("after the clock steps");

  // The web service and the relay drop and come back.
  front_->set_down(true);
  EXPECT_FALSE(call("sync_now").first) << "a sync with no service said it worked";
  EXPECT_TRUE(eventually([&] { return !call("relay_status").second.value("connected", true); }, 10s))
      << "the relay still says connected with no service";
  front_->set_down(false);
  round("after the service came back");

  // A tool server killed: its status says so, and it comes back.
  const auto pids = processes_with("stdio_server.mjs plain");
  ASSERT_FALSE(pids.empty());
  for (pid_t p : pids) ::kill(p, SIGKILL);
  EXPECT_TRUE(eventually([&] { return server_statuses()["local"] != "running"; }, 10s))
      << "a killed tool server is still said to run";
  (void)call("mcp_sync_enabled");
  round("after the tool server was killed");

  // The program restarts with the keyring coming up after it: the store follows it, every stored
  // value is learnt, and the listener is started again as the page starts it (the program never
  // starts it on its own).
  proc_.reset();
  keyring_->kill();
  start_program();
  EXPECT_NE(store_state(), "persistent") << "a store with no Secret Service says it keeps credentials";
  keyring_->start();
  EXPECT_TRUE(eventually([&] { return store_state() == "persistent"; }, 15s));
  EXPECT_TRUE(eventually([&] { return stored_key_readable(); }, 15s))
      << "the keyring that came up after the program was never read";
  must("webhook_start_listener", {{"port", 0}});
  const json loaded = json::parse(must("load_orlo_settings").get<std::string>(), nullptr, false);
  EXPECT_EQ(loaded.value("voiceName", ""), "Ada " + std::to_string(acknowledged_)) << "an acknowledged save was lost";
  round("after the restart");
  proc_.reset();

  // Nothing stored left in an upload or a log.
  std::vector<std::string> leaks;
  const auto uploads = service_.requests_to("POST", "/api/orlo/telemetry/");
  EXPECT_FALSE(uploads.empty());
  std::size_t reported = 0;
  for (const auto& r : uploads) {
    for (std::size_t at = r.body.find("Soak"); at != std::string::npos; at = r.body.find("Soak", at + 1)) ++reported;
    for (const auto& s : secrets_)
      if (r.body.find(s) != std::string::npos || r.body.find(percent_encoded(s)) != std::string::npos)
        leaks.push_back("an upload holds " + s.substr(0, 4) + "…");
  }
  EXPECT_GE(reported, static_cast<std::size_t>(reports_)) << "page errors were not uploaded";
  for (fs::recursive_directory_iterator it(data_ / kAppDir), end; it != end; ++it) {
    if (!it->is_regular_file() || it->path().extension() != ".log") continue;
    const std::string text = read_all(it->path());
    for (const auto& s : secrets_)
      if (text.find(s) != std::string::npos) leaks.push_back(it->path().filename().string() + " holds " + s.substr(0, 4) + "…");
  }
  EXPECT_TRUE(leaks.empty()) << ::testing::PrintToString(leaks);
}

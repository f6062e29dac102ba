// Dispatch fuzzing: every command of the table called through the loopback host of the real
// program (the test entry point, every outside origin at a closed local port) with generated
// arguments, from several clients at once. Every call must be answered with a value or an
// error text within its time-out, the program must live through it all, nothing may appear
// outside the sandbox, and the resident memory afterwards must stay within a stated bound.
//
// Eight runs, each against a program of its own with its own seed (so CTest runs them side by
// side, each well within its time-out): ORLO_DISPATCH_FUZZ_CALLS calls each, 2,500 by default
// (20,000 in all); scripts/dispatch-fuzz.sh runs 8 x 12,500 against the ASan + UBSan build.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <nlohmann/json.hpp>

#include "local_llm/scripts.hpp"
#include "support/orlo_process.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"
#include "util/http.hpp"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace orlo::testing;

namespace {

// Commands the fuzzer does not call, with the reason. Everything else in the table is called.
const std::map<std::string, std::string> kSkipped = {
    {"open_in_app", "opens files in desktop applications"},
    {"setup_ollama", "installs and starts the local model server"},
    {"chat_cli", "runs the installed command-line agents (claude, gemini)"},
    {"mcp_start_server", "runs the tool server command it is given"},
    {"mcp_sync_enabled", "runs the commands of the tool servers it is given"},
    {"voice_record_sample", "records from the microphone"},
    {"speech_start", "captures from the microphone"},
    {"speech_restart", "captures from the microphone"},
    {"speech_start_capture", "captures from the microphone"},
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Command {
  std::string name;
  std::vector<std::pair<std::string, std::string>> keys;  // key, C++ type as read
};

// The table's rows, each with the argument keys its handler's file reads.
std::vector<Command> table_commands() {
  const fs::path src = fs::path(ORLO_SOURCE_DIR) / "src";
  const std::string table = read_file(src / "core" / "command_table.cpp");
  std::map<std::string, std::string> handler_of;  // command -> handler function
  std::vector<std::string> order;
  const std::regex row(R"re(\{"([a-z_]+)", Mode::\w+, (?:\w+::)?(cmd_\w+)\})re");
  for (std::sregex_iterator it(table.begin(), table.end(), row), end; it != end; ++it) {
    handler_of[(*it)[1]] = (*it)[2];
    order.push_back((*it)[1]);
  }
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> keys_of_handler;
  const std::regex key(R"re((?:opt_)?arg<([^>]+>?)>\(inv, "([A-Za-z_]+)"\))re");
  const std::regex handler(R"re((cmd_\w+)\(shell::Invocation&)re");
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    if (e.path().extension() != ".cpp") continue;
    const std::string text = read_file(e.path());
    std::vector<std::pair<std::string, std::string>> keys;
    for (std::sregex_iterator it(text.begin(), text.end(), key), end; it != end; ++it)
      keys.emplace_back((*it)[2], (*it)[1]);
    for (std::sregex_iterator it(text.begin(), text.end(), handler), end; it != end; ++it)
      keys_of_handler[(*it)[1]] = keys;
  }
  std::vector<Command> out;
  for (const auto& name : order) out.push_back({name, keys_of_handler[handler_of[name]]});
  return out;
}

// Generated values: mostly plausible for the key's type, often wrong in type or shape.
class Generator {
 public:
  Generator(std::uint32_t seed, const fs::path& sandbox, std::vector<std::string> all_keys)
      : rng_(seed), all_keys_(std::move(all_keys)) {
    const std::string s = sandbox.string();
    texts_ = {"", "a", "default", "c0", "seo", "x-1", "0", "-1", "null", "true", "{}", "[]", "{\"a\":", "\"",
              "..", "../..", "../../..", "../../../orlo-fuzz-canary", "..\\..\\orlo-fuzz-canary", "a/../../b",
              ".", "./", "~", "~/orlo-fuzz-canary", "%2e%2e%2forlo-fuzz-canary", "/nonexistent/orlo-fuzz",
              // The outside file is named only through the link and `..`: a caller may choose any
              // absolute destination for an export, but nothing reached through a workspace or
              // an id may leave its folder.
              s + "/ws", s + "/ws/notes.txt", s + "/tmp/pack.orlopack", s + "/tmp", "link-out",
              "link-out/secret.txt", "../outside/secret.txt", "src/../../outside/secret.txt",
              "ws/../../orlo-fuzz-canary",
              "http://127.0.0.1:9", "http://127.0.0.1:9/x?y=1", "http://localhost:9/", "https://127.0.0.1:9",
              "ftp://127.0.0.1:9/", "file:///nonexistent", "javascript:alert(1)", "http://[::1]:9/",
              std::string("a\0b", 3), std::string(300, 'n'), std::string(5000, '/'), "con", "aux.txt",
              "\xc3\xa9t\xc3\xa9", "\xf0\x9f\x98\x80", "' OR 1=1 --", "<script>alert(1)</script>",
              R"({"name":"n","trigger":{"type":"schedule","config":{"interval":"daily"}},"actions":[{"type":"webhook","config":{"url":"http://127.0.0.1:9"}}]})",
              R"({"id":"p1","name":"P","steps":[{"order":1,"action":"do"}]})",
              R"({"id":"custom-1","name":"C","description":"d","steps":[]})",
              R"([{"role":"user","content":"hi"}])"};
  }

  std::uint32_t below(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return below(100) < static_cast<std::uint32_t>(percent); }

  std::string text() {
    switch (below(10)) {
      case 0: return std::string(below(2) ? 70'000 : 1'000'000, static_cast<char>('a' + below(26)));
      case 1: {
        std::string s;
        for (auto n = below(40); n > 0; --n) s.push_back(static_cast<char>(below(256)));
        return s;
      }
      default: return texts_[below(static_cast<std::uint32_t>(texts_.size()))];
    }
  }

  json number() {
    switch (below(8)) {
      case 0: return 0;
      case 1: return -1;
      case 2: return std::numeric_limits<std::int64_t>::max();
      case 3: return std::numeric_limits<std::int64_t>::min();
      case 4: return 1e308;
      case 5: return -0.5;
      case 6: return std::numeric_limits<std::uint64_t>::max();
      default: return static_cast<int>(below(70'000));
    }
  }

  json nested(int depth) {
    json v = json::array();
    for (int i = 0; i < depth; ++i) v = json::array({v});
    return v;
  }

  json any(int depth = 0) {
    switch (below(depth > 2 ? 5 : 8)) {
      case 0: return nullptr;
      case 1: return chance(50);
      case 2: return number();
      case 3:
      case 4: return text();
      case 5: return nested(static_cast<int>(below(140)));
      case 6: {
        json a = json::array();
        for (auto n = below(5); n > 0; --n) a.push_back(any(depth + 1));
        return a;
      }
      default: {
        json o = json::object();
        for (auto n = below(5); n > 0; --n) o[key()] = any(depth + 1);
        return o;
      }
    }
  }

  std::string key() {
    if (chance(20)) return text().substr(0, 40);
    return all_keys_[below(static_cast<std::uint32_t>(all_keys_.size()))];
  }

  // A value of the type the handler reads, most of the time.
  json typed(const std::string& type) {
    if (chance(25)) return any();
    if (type.find("string>") != std::string::npos && type.find("vector") != std::string::npos) {
      json a = json::array();
      for (auto n = below(4); n > 0; --n) a.push_back(text());
      return a;
    }
    if (type.find("string") != std::string::npos) return text();
    if (type.find("int") != std::string::npos || type == "double") return number();
    if (type == "bool") return chance(50);
    if (type.find("Object") != std::string::npos) {
      json o = json::object();
      for (auto n = below(4); n > 0; --n) o[text().substr(0, 30)] = text();
      return o;
    }
    return any();
  }

  // The body text of one call.
  std::string body(const Command& c) {
    json args = json::object();
    for (const auto& [k, type] : c.keys)
      if (!chance(15)) args[k] = typed(type);  // missing fields
    for (auto n = below(3); n > 0 && chance(30); --n) args[key()] = any();  // extra fields
    std::string text = args.dump(-1, ' ', false, json::error_handler_t::replace);
    // The random bytes became U+FFFD in the dump: half the time they go out as invalid UTF-8.
    if (chance(50))
      for (std::size_t at; (at = text.find("\xEF\xBF\xBD")) != std::string::npos;) text.replace(at, 3, "\xC0");
    switch (below(40)) {
      case 0: return "[1,2,3]";                         // not an object
      case 1: return text.substr(0, text.size() / 2);  // cut short
      case 2: return "{\"a\":\"\xff\xfe\xc0\x80\"}";    // invalid UTF-8 in a string
      case 3: return std::string(200, '[') + std::string(200, ']');
      case 4: return "{\"a\":1,\"a\":2,\"a\":\"\\u0000\\ud800\"}";
      default: return text;
    }
  }

 private:
  std::mt19937 rng_;
  std::vector<std::string> all_keys_;
  std::vector<std::string> texts_;
};

long calls_wanted() {
  if (const char* n = std::getenv("ORLO_DISPATCH_FUZZ_CALLS"); n && *n) return std::atol(n);
  return 2'500;
}

void write_script(const fs::path& p, const std::string& body) {
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(p, fs::perms::owner_all);
}

}  // namespace

class DispatchFuzz : public ::testing::TestWithParam<int> {};

TEST_P(DispatchFuzz, EveryCommandAnswersGeneratedArgumentsFromParallelClients) {
  const std::vector<Command> commands = table_commands();
  ASSERT_GT(commands.size(), 150u);
  std::set<std::string> all_key_set;
  for (const auto& c : commands)
    for (const auto& [k, t] : c.keys) all_key_set.insert(k);
  ASSERT_GT(all_key_set.size(), 50u);
  for (const auto& [name, why] : kSkipped)
    ASSERT_TRUE(std::any_of(commands.begin(), commands.end(), [&](auto& c) { return c.name == name; })) << name;

  // The sandbox: data, home, temporary and working folders, a workspace with a link leading
  // out, and an outside folder that nothing may change. Programs the fuzzer must not run are
  // stand-ins that fail.
  TempDir dir;
  const fs::path sb = dir.path();
  for (auto sub : {"data", "home", "tmp", "cwd/a/b", "ws/src", "outside", "stubs", "apps"}) fs::create_directories(sb / sub);
  std::ofstream(sb / "outside" / "secret.txt") << "outside";
  std::ofstream(sb / "ws" / "notes.txt") << "notes";
  fs::create_directory_symlink(sb / "outside", sb / "ws" / "link-out");
  for (auto name : {"xdg-open", "claude", "gemini", "gh", "ollama", "notify-send", "paplay", "aplay"})
    write_script(sb / "stubs" / name, "exit 1");
  ASSERT_EQ(std::system(("git -C '" + (sb / "ws").string() + "' init -q 2>/dev/null").c_str()), 0);
  const std::string origin = "http://127.0.0.1:9";
  const json overrides = {{"service_origin", origin},
                          {"cdn_origin", origin},
                          {"update_endpoint", origin + "/u/{{target}}/{{current_version}}"},
                          {"slack_token_endpoint", origin + "/slack"},
                          {"google_auth_uri", origin + "/g"},
                          {"google_token_uri", origin + "/g"},
                          {"google_certs_url", origin + "/g"},
                          {"ollama_origin", origin},
                          {"ollama_installer_url", origin + "/install.sh"},
                          {"anthropic_messages_url", origin + "/v1/messages"},
                          {"openai_chat_url", origin + "/v1/chat/completions"},
                          {"mcp_script_release_base", origin + "/mcp"},
                          {"elevenlabs_origin", origin},
                          {"admin_intelligence_origin", origin},
                          {"apps_root", (sb / "apps").string()},
                          {"http_connect_timeout", 2000},
                          {"http_timeout", 5000},
                          {"approval_timeout", 1000},
                          {"approval_poll_interval", 100},
                          {"admin_get_timeout", 2000},
                          {"admin_post_timeout", 2000},
                          {"admin_check_timeout", 1000},
                          {"mcp_response_timeout", 2000},
                          {"webhook_delivery_timeout", 2000},
                          {"webhook_retry_base", 100},
                          {"automation_action_timeout", 2000},
                          {"ollama_probe_timeout", 500},
                          {"ollama_cleanup_timeout", 1000},
                          {"tool_command_timeout", 2000}};
  std::ofstream(sb / "overrides.json") << overrides.dump();
  const auto outside_before = read_file(sb / "outside" / "secret.txt");

  // The child inherits these: no real keyring, no display, a home and temporary folder of its own.
  ScopedEnv env1("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orlo-test-bus");
  ScopedEnv env2("HOME", (sb / "home").c_str());
  ScopedEnv env3("TMPDIR", (sb / "tmp").c_str());
  ScopedEnv env4("PATH", ((sb / "stubs").string() + ":/usr/bin:/bin").c_str());
  const fs::path cwd_before = fs::current_path();
  fs::current_path(sb / "cwd" / "a" / "b");
  OrloProcess proc(ORLO_TESTHOST, {"--serve", "--overrides", (sb / "overrides.json").string()},
                   std::chrono::seconds(20) * kTimeScale, sb / "data");
  fs::current_path(cwd_before);
  const long rss_start = proc.rss_kib();
  const long mem_scale = kTimeScale > 1 ? 6 : 1;

  const long wanted = calls_wanted();
  const int clients = 6;
  // A call's time-out: the longest wait the overrides allow a command, with room for a busy machine.
  const auto call_limit = std::chrono::seconds(30) * kTimeScale;
  std::atomic<long> next{0}, limit{0}, answered{0}, values{0}, errors{0};
  std::mutex mu;
  std::vector<std::string> faults;
  std::vector<Command> callable;
  for (const auto& c : commands)
    if (!kSkipped.contains(c.name)) callable.push_back(c);
  std::vector<std::string> keys(all_key_set.begin(), all_key_set.end());

  auto client = [&](std::uint32_t seed) {
    Generator gen(seed, sb, keys);
    for (long i; (i = next.fetch_add(1)) < limit.load();) {
      // Every command in turn first, then at random.
      const Command& c = i < static_cast<long>(callable.size()) * 4
                             ? callable[static_cast<std::size_t>(i) % callable.size()]
                             : callable[gen.below(static_cast<std::uint32_t>(callable.size()))];
      orlo::http::Request req;
      req.method = "POST";
      req.url = proc.origin() + "/ipc/" + c.name;
      req.headers = {{"Authorization", "Bearer " + proc.token()}, {"Content-Type", "application/json"}};
      req.body = gen.body(c);
      req.timeout = call_limit;
      req.max_body = 256 * 1024 * 1024;
      const auto started = std::chrono::steady_clock::now();
      auto resp = orlo::http::send(req);
      const auto took = std::chrono::steady_clock::now() - started;
      std::string fault;
      if (!resp) {
        fault = "no answer (" + resp.error() + ")";
      } else if (took > call_limit) {
        fault = "answered after its time-out";
      } else {
        json body = json::parse(resp->body, nullptr, false);
        if (resp->status == 200 && !body.is_discarded()) {
          ++values;
        } else if ((resp->status == 400 || resp->status == 413) && body.is_object() && body.contains("error") &&
                   ((body["error"].is_string() && !body["error"].get<std::string>().empty()) ||
                    !body["error"].is_null())) {
          ++errors;
        } else {
          fault = "status " + std::to_string(resp->status) + ": " + resp->body.substr(0, 200);
        }
      }
      ++answered;
      if (!fault.empty()) {
        std::lock_guard lk(mu);
        if (faults.size() < 20) faults.push_back(c.name + " " + req.body.substr(0, 200) + " -> " + fault);
      }
    }
  };
  // Two halves: what the second half adds shows whether anything grows without bound.
  long rss_mid = 0;
  for (long half : {wanted / 2, wanted}) {
    std::vector<std::thread> threads;
    limit = half;
    for (int t = 0; t < clients; ++t)
      threads.emplace_back(client, static_cast<std::uint32_t>(GetParam() * 1000 + t + (half == wanted ? 100 : 0)));
    for (auto& t : threads) t.join();
    next = half;  // each client drew one number past the half
    if (half != wanted) rss_mid = proc.rss_kib();
  }

  EXPECT_TRUE(proc.running()) << "the program ended during the run";
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << (faults.empty() ? "" : faults.front());
  for (const auto& f : faults) ADD_FAILURE() << f;
  EXPECT_EQ(answered.load(), wanted);
  // The program still answers a plain call.
  orlo::http::Request ping;
  ping.method = "POST";
  ping.url = proc.origin() + "/ipc/is_admin_build";
  ping.headers = {{"Authorization", "Bearer " + proc.token()}};
  ping.timeout = std::chrono::seconds(10) * kTimeScale;
  auto pong = orlo::http::send(ping);
  ASSERT_TRUE(pong.ok());
  EXPECT_EQ(pong->status, 200);

  // Memory after the run: what commands keep (interrupt queues: 64 of at most 32 texts of at
  // most 64 KiB; approvals and plans only for turns that run; the settings document; caches)
  // is bounded: the resident set stays under 160 MiB and the second half of the calls adds
  // under 48 MiB. Measured: 24 MiB at start, 44-61 MiB after 25,000 calls. Under the
  // sanitizers the program starts at about 640 MiB (shadow memory) and the allocator keeps
  // freed memory in quarantine (256 MiB), so there the growth over the start is bounded, six
  // times both bounds. The program's allocator gives freed memory back within seconds, not at
  // once: the end is read once it has settled under both bounds, within 15 s.
  long rss_end = proc.rss_kib();
  for (const auto settle_by = std::chrono::steady_clock::now() + std::chrono::seconds(15) * kTimeScale;
       kTimeScale == 1 && (rss_end >= 160 * 1024 || rss_end - rss_mid >= 48 * 1024) &&
       std::chrono::steady_clock::now() < settle_by;
       rss_end = proc.rss_kib())
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (kTimeScale > 1)
    EXPECT_LT(rss_end - rss_start, 136 * 1024 * mem_scale) << "start " << rss_start << " KiB, end " << rss_end << " KiB";
  else
    EXPECT_LT(rss_end, 160 * 1024) << "start " << rss_start << " KiB, end " << rss_end << " KiB";
  EXPECT_LT(rss_end - rss_mid, 48 * 1024 * mem_scale) << "half " << rss_mid << " KiB, end " << rss_end << " KiB";

  // Nothing outside the sandbox's folders changed: the outside file, and no canary at the
  // places a traversal would reach.
  EXPECT_EQ(read_file(sb / "outside" / "secret.txt"), outside_before);
  for (const fs::path& p : {sb / "orlo-fuzz-canary", sb.parent_path() / "orlo-fuzz-canary", fs::path("/orlo-fuzz-canary"),
                            sb / "cwd" / "orlo-fuzz-canary"})
    EXPECT_FALSE(fs::exists(p)) << p;
  std::printf("dispatch fuzz: %ld calls over %zu commands (%zu skipped), %ld values, %ld error texts; "
              "RSS %ld KiB -> %ld KiB -> %ld KiB\n",
              answered.load(), callable.size(), kSkipped.size(), values.load(), errors.load(), rss_start, rss_mid,
              rss_end);
}

INSTANTIATE_TEST_SUITE_P(Runs, DispatchFuzz, ::testing::Range(0, 8));

/*
 * Checks which command lines are refused as tool servers, and in what words. Most cases call
 * blocked_program for the verdict (the listed program, or too involved) and check_command_line for
 * the error text built on it, which also refuses suspicious arguments. A shared JSON table drives
 * the broad cases, with links, copies and scripts made in a temporary directory for each row. The
 * remaining tests pin down the PATH used for lookups, the exact messages, the limit on followed
 * commands and the answers of the page's command.
 */
#include "mcp/command_check.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/invoke.hpp"
#include "support/temp_dir.hpp"

using namespace orlo;
using orlo::testing::TempDir;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The program of that name on PATH, as a shell finds it.
fs::path on_path(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/bin:/usr/bin";
  // The bound is inclusive so that an empty last entry is tried as well. With "/bin:" the first
  // round looks in /bin and sets at to 5, the string's length; the second takes an empty entry,
  // which makes the name relative to the current directory.
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t colon = path.find(':', at);
    if (colon == std::string::npos) colon = path.size();
    const fs::path p = fs::path(path.substr(at, colon - at)) / name;
    if (::access(p.c_str(), X_OK) == 0) return p;
    at = colon + 1;
  }
  return {};
}

// Each round searches from the start again, so this ends only because the directory's own path
// does not contain "{dir}". The 5 is the length of that mark.
std::string placed(std::string text, const fs::path& dir) {
  for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir.string());
  return text;
}

// The files a row of the table asks for, made in `dir`.
void make_files(const json& files, const fs::path& dir) {
  for (const auto& [name, what] : files.items()) {
    const fs::path p = dir / name;
    if (what.contains("link")) {
      // The link points at the resolved program, since the one on PATH may itself be a link. An
      // empty path from on_path makes canonical throw.
      fs::create_symlink(fs::canonical(on_path(what["link"])), p);
    } else if (what.contains("copy")) {
      fs::copy_file(fs::canonical(on_path(what["copy"])), p);
    } else {
      // The temporary stream is flushed and closed at the end of this statement, before the script
      // is made executable.
      std::ofstream(p) << what["script"].get<std::string>();
      fs::permissions(p, fs::perms::owner_all);
    }
  }
}

// A row that expects "a shell" accepts any of these, because what sh really is differs between
// systems.
const std::vector<std::string> kShells = {"bash", "sh", "zsh", "fish", "csh", "ksh", "dash"};

}  // namespace

// The table the page's tests read too: what a command line runs, seen through names, links,
// copies, scripts and wrappers, against the one list.
TEST(McpCommandCheck, TheSharedTableOfCommandForms) {
  std::ifstream in(ORLO_SOURCE_DIR "/tests/mcp/command_forms.json");
  const json table = json::parse(in);
  // Checked before any row is built: without perl, make_files would fail with an exception instead
  // of this explanation.
  ASSERT_FALSE(on_path("perl").empty()) << "the table's links and copies are of perl";
  for (const json& row : table["forms"]) {
    TempDir dir;
    if (row.contains("files")) make_files(row["files"], dir.path());
    const std::string command = placed(row["command"], dir.path());
    std::vector<std::string> args;
    for (const auto& a : row["args"]) args.push_back(placed(a, dir.path()));
    std::map<std::string, std::string> env;
    // Kept in a named variable because items() refers to the object it is called on, and a
    // temporary would be gone while the loop still runs.
    const json vars = row.value("env", json::object());
    for (const auto& [name, value] : vars.items()) env[name] = placed(value, dir.path());
    const std::string shown = row.dump();
    const auto blocked = mcp::blocked_program(command, args, env);
    const Status checked = mcp::check_command_line(command, args, env);
    // A row's first matching key decides what is expected: too_involved, then blocked, then
    // argument. A row with none of them must be accepted by both functions.
    if (row.value("too_involved", false)) {
      ASSERT_TRUE(blocked && blocked->too_involved) << shown;
      ASSERT_FALSE(checked) << shown;
      EXPECT_TRUE(checked.error().starts_with("MCP server command '" + command + "' is too involved to be checked"))
          << checked.error();
    } else if (row.contains("blocked")) {
      ASSERT_TRUE(blocked) << shown;
      EXPECT_FALSE(blocked->too_involved) << shown;
      if (row["blocked"] == "a shell")
        EXPECT_NE(std::find(kShells.begin(), kShells.end(), blocked->listed), kShells.end()) << shown;
      else
        EXPECT_EQ(blocked->listed, row["blocked"]) << shown;
      ASSERT_FALSE(checked) << shown;
      EXPECT_TRUE(checked.error().starts_with("MCP server command '" + command + "'")) << checked.error();
      EXPECT_NE(checked.error().find("blocked for security reasons"), std::string::npos) << checked.error();
      if (row.contains("says")) {
        EXPECT_NE(checked.error().find(row["says"].get<std::string>()), std::string::npos) << checked.error();
      }
    } else if (row.contains("argument")) {
      // Here no program is blocked; the refusal comes from check_command_line's own look at the
      // arguments.
      EXPECT_FALSE(blocked) << shown;
      ASSERT_FALSE(checked) << shown;
      EXPECT_EQ(checked.error(), "MCP server argument contains shell injection pattern: '" +
                                     row["argument"].get<std::string>() + "'");
    } else {
      EXPECT_FALSE(blocked) << shown << " judged " << (blocked ? blocked->listed + " " + blocked->how : "");
      EXPECT_TRUE(checked) << shown;
    }
  }
}

// The configured environment is the child's: a PATH set there is where env looks.
TEST(McpCommandCheck, TheConfiguredPathIsWhereWrappersLook) {
  TempDir dir;
  fs::create_symlink(fs::canonical(on_path("perl")), dir.path() / "tool");
  const std::vector<std::string> args = {"tool"};
  // With no PATH configured, "tool" is not found as a blocked program. The same arguments are
  // refused below once PATH names the directory holding the link, and the verdict gives the link's
  // target, perl, not the name tool.
  EXPECT_FALSE(mcp::blocked_program("env", args, {}));
  const std::map<std::string, std::string> env = {{"PATH", dir.path().string()}};
  const auto blocked = mcp::blocked_program("env", args, env);
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->listed, "perl");
}

// The refusal names the command as configured and says what the block is.
TEST(McpCommandCheck, TheRefusalSaysWhatTheBlockIs) {
  // Matched by index with the texts below: a listed name itself, a versioned name that also tells
  // which entry it matched, and a wrapper that names what it runs.
  const std::vector<std::pair<std::string, std::vector<std::string>>> lines = {{"bash", {}},
                                                                              {"python3.11", {}},
                                                                              {"timeout", {"5", "perl"}}};
  const std::vector<std::string> texts = {
      "MCP server command 'bash' is blocked for security reasons: shells, interpreters and system tools are not "
      "started as tool servers (a guard against a mistaken entry, not a sandbox)",
      "MCP server command 'python3.11' (python3, a version of it) is blocked for security reasons: shells, "
      "interpreters and system tools are not started as tool servers (a guard against a mistaken entry, not a "
      "sandbox)",
      "MCP server command 'timeout' runs 'perl', which is blocked for security reasons: shells, interpreters and "
      "system tools are not started as tool servers (a guard against a mistaken entry, not a sandbox)"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Status s = mcp::check_command_line(lines[i].first, lines[i].second, {});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), texts[i]);
  }
  // A word env made from a variable, which may hold a secret, is not quoted.
  const std::map<std::string, std::string> env = {{"TOOL", "/opt/fake0secret/perl"}};
  // env -S expands ${TOOL} to a path ending in perl. The refusal must still say perl, but as the
  // listed name without quotes, so the variable's value does not reach the message.
  const Status made = mcp::check_command_line("env", {"-S", "${TOOL}"}, env);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().find("fake0secret"), std::string::npos) << made.error();
  EXPECT_TRUE(made.error().starts_with("MCP server command 'env' runs perl, which is blocked")) << made.error();
}

// The command itself is looked up where the keeper's posix_spawnp looks: on the PATH of the
// child's environment when the server's configuration sets one.
TEST(McpCommandCheck, TheConfiguredPathIsWhereTheCommandIsLookedUp) {
  TempDir dir;
  fs::create_symlink(fs::canonical(on_path("perl")), dir.path() / "tool");
  EXPECT_FALSE(mcp::blocked_program("tool", {}, {}));
  const auto blocked = mcp::blocked_program("tool", {}, {{"PATH", dir.path().string()}});
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->listed, "perl");
  // Set because the command itself is the blocked program, not something a wrapper starts.
  EXPECT_TRUE(blocked->direct);
}

// Past the most commands it follows (wrappers in wrappers, env -S strings, find's commands) the
// check refuses, whatever the line runs at its end; short of that it still sees what runs.
TEST(McpCommandCheck, ALineThatStartsTooManyCommandsToFollowIsRefused) {
  // Joins start, then each repeated times over, then end. With two repeats the find rows would
  // read: . -exec true ; -exec true ; -exec bash ;
  const auto line = [](std::vector<std::string> start, const std::vector<std::string>& each, int times,
                       const std::vector<std::string>& end) {
    for (int i = 0; i < times; ++i) start.insert(start.end(), each.begin(), each.end());
    start.insert(start.end(), end.begin(), end.end());
    return start;
  };
  struct Case {
    const char* what;
    std::vector<std::string> args;  // of env or find, the first word
    const char* listed;             // null: refused as too involved
  };
  // The rows lie on both sides of the limit of 64 commands. With 60 before it, bash is the 61st
  // and is still seen; with 64 before it, it is the 65th and the line is refused unread. The node
  // row shows that passing the limit is enough, even when the program at the end is not a blocked
  // one.
  const std::vector<Case> cases = {
      {"find, 60 commands before bash", line({".", "-exec"}, {"true", ";", "-exec"}, 60, {"bash", ";"}), "bash"},
      {"find, 64 commands before bash", line({".", "-exec"}, {"true", ";", "-exec"}, 64, {"bash", ";"}), nullptr},
      {"env in env, 60 deep", line({}, {"env"}, 60, {"bash"}), "bash"},
      {"env in env, 65 deep", line({}, {"env"}, 65, {"bash"}), nullptr},
      {"env in env, 65 deep, ending in node", line({}, {"env"}, 65, {"node"}), nullptr},
      {"env -S, 17 strings", line({}, {"-S"}, 17, {"bash"}), "bash"},
      {"env -S, 70 strings", line({}, {"-S"}, 70, {"bash"}), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the find rows begin with ".", the directory to search; the others are arguments of env.
    const std::string command = c.args.front() == "." ? "find" : "env";
    const auto blocked = mcp::blocked_program(command, c.args, {});
    ASSERT_TRUE(blocked);
    if (c.listed) {
      EXPECT_EQ(blocked->listed, c.listed);
      EXPECT_FALSE(blocked->too_involved);
    } else {
      EXPECT_TRUE(blocked->too_involved);
    }
  }
  const Status s = mcp::check_command_line("env", line({}, {"env"}, 65, {"node"}), {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(),
            "MCP server command 'env' is too involved to be checked and is blocked for security reasons: it starts "
            "more than 64 commands through wrappers, scripts and env -S strings, so what runs in the end is not known "
            "(a guard against a mistaken entry, not a sandbox)");
}

// The page's check takes the server's environment as the start does, and answers a line too
// involved to be checked with the refusal alone.
TEST(McpCommandCheck, TheCommandChecksWithTheServersEnvironment) {
  TempDir dir;
  fs::create_symlink(fs::canonical(on_path("perl")), dir.path() / "tool");
  const auto check = [](json args) {
    // The handler is called with no app, so its answer can come only from the arguments.
    return orlo::testing::call_handler(nullptr, mcp::cmd_mcp_check_command, "mcp_check_command", std::move(args));
  };
  // A line that may start is answered with a JSON null, not with an empty error.
  EXPECT_EQ(*check({{"command", "tool"}, {"args", json::array()}}), nullptr);
  const auto with_env = check({{"command", "tool"}, {"args", json::array()}, {"env", {{"PATH", dir.path().string()}}}});
  ASSERT_TRUE(with_env) << with_env.error();
  EXPECT_EQ((*with_env)["program"], "perl");
  // The page shows the very text the check gives for the same line and environment, so the two
  // must not drift apart.
  EXPECT_EQ((*with_env)["error"], mcp::check_command_line("tool", {}, {{"PATH", dir.path().string()}}).error());

  const auto involved = check({{"command", "env"}, {"args", std::vector<std::string>(70, "env")}});
  ASSERT_TRUE(involved) << involved.error();
  // The error is the only member: there is no program to name when the check gave up before the
  // end of the line.
  EXPECT_EQ(involved->size(), 1u) << involved->dump();
  EXPECT_TRUE((*involved)["error"].get<std::string>().starts_with("MCP server command 'env' is too involved"));

  // A variable that is not a string is reported as an invalid argument of the command, not as a
  // verdict on node.
  EXPECT_EQ(check({{"command", "node"}, {"args", json::array()}, {"env", {{"PATH", 1}}}}).error(),
            "invalid args `env` for command `mcp_check_command`: invalid type: integer `1`, expected a string");
}

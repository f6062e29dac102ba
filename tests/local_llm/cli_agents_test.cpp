/*
 * Runs the command-line agents as real child processes, with small shell scripts standing in for
 * the programs. A script is written into the temporary home, `turn` hands a message to
 * `cli_chat_stream`, and the outcome is read from three places: the returned status, the events
 * the page would get and the file where the script noted its arguments. Claude's session id is
 * kept between turns, so the steps of its test build on one another and cannot be reordered. The
 * last test uses `run_process` directly for reading, draining and cancelling.
 */
#include "local_llm/cli_agents.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "db/settings.hpp"
#include "local_llm/agent_process.hpp"
#include "local_llm/commands.hpp"
#include "local_test_app.hpp"
#include "scripts.hpp"
#include "support/time_scale.hpp"
#include "util/build_config.hpp"

namespace orlo::local_llm {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Binary mode keeps the NUL separators as they are; a file that does not exist reads as an empty
// string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The arguments an agent script was last started with (it writes them NUL-separated).
std::vector<std::string> args_of(const fs::path& file) {
  std::vector<std::string> out;
  std::string all = read_file(file);
  // Only text closed by a NUL counts: "a\0b\0" gives a and b, and a tail without one is dropped.
  // This keeps empty arguments and those with line breaks intact.
  for (std::size_t start = 0, end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
    out.push_back(all.substr(start, end - start));
  return out;
}

std::vector<std::string> streamed(const testing::EventRecorder& events) {
  std::vector<std::string> out;
  for (auto& e : events.named("chat-stream")) out.push_back(e["content"]);
  return out;
}

// Members are built in the order they are declared, so `home` must stay ahead of the paths and the
// HOME override made from it. The short PATH still finds the tools the scripts use, such as head
// and sleep.
class CliAgents : public ::testing::Test {
 protected:
  testing::LocalTestApp t;
  testing::TempDir home;
  fs::path bin = home.path() / ".local" / "bin";
  fs::path args_file = home.path() / "args";
  testing::ScopedEnv home_env{"HOME", home.path().string()};
  testing::ScopedEnv path_env{"PATH", "/usr/bin:/bin"};

  // An agent that records its arguments, prints `out` and `err`, and exits with `code`.
  void agent(const std::string& name, const std::string& out, int code = 0, const std::string& err = "") {
    // The texts are placed between single quotes in the script, so they must not contain one. As
    // arguments to '%s' their percent signs and backslashes stay literal.
    testing::write_script(bin, name,
                          "printf '%s\\0' \"$@\" > '" + args_file.string() + "'\nprintf '%s' '" + out +
                              "'\nprintf '%s' '" + err + "' >&2\nexit " + std::to_string(code) + "\n");
  }
  Status turn(const std::string& engine, const std::string& message, const std::string& conv = "conv",
              std::vector<records::OllamaChatMessage> history = {}, const std::string& model = "") {
    return cli_chat_stream(*t.app, {message, conv, std::move(history), engine, model, "", {}});
  }
};

TEST_F(CliAgents, ClaudeStreamsItsJsonAndResumesItsSession) {
  // Sessions are looked up by conversation id alone, so one left from before would make the first
  // turn resume instead of starting anew.
  remove_cli_session("conv");
  agent("claude",
        "{\"type\":\"system\",\"session_id\":\"S1\"}\nnot json\n[1,2]\n\"text\"\n"
        "{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"Hel\"},"
        "{\"type\":\"tool_use\"},{\"type\":\"text\",\"text\":\"lo\"}]}}\r\n"
        "{\"type\":\"content_block_delta\",\"delta\":{\"text\":\" there\"}}\n"
        "{\"type\":\"result\",\"session_id\":\"S2\",\"result\":\"IGNORED\"}");
  ASSERT_TRUE(turn("claude", "@quick -rf everything", "conv", {{"user", "old"}}, "opus").ok());
  // Lines that are not JSON objects are skipped, and a block without text adds nothing. The
  // result's own text is ignored because pieces were already streamed; otherwise the answer would
  // appear twice.
  EXPECT_EQ(streamed(*t.events), (std::vector<std::string>{"Hel", "lo", " there"}));
  EXPECT_EQ(t.events->named("chat-stream-done").at(0)["full_content"], "Hello there");
  // The `@quick` prefix is gone, and `--` ends the options, so a message starting with a dash
  // cannot be taken for flags. The earlier history is not passed on.
  EXPECT_EQ(args_of(args_file),
            (std::vector<std::string>{"--print", "--output-format", "stream-json", "--verbose", "--system-prompt",
                                      t.prompt("-rf everything"), "--model", "opus", "--", "-rf everything"}));
  EXPECT_EQ(find_cli_session("conv"), "S2") << "a result line's session replaces the earlier one";

  // The next message resumes; nothing was streamed, so the result text is the answer.
  agent("claude", "{\"type\":\"result\",\"result\":\"From result\"}\n");
  ASSERT_TRUE(turn("claude", "next").ok());
  // A resumed run leaves out the system prompt, which went with the first message of the session.
  EXPECT_EQ(args_of(args_file), (std::vector<std::string>{"--print", "--output-format", "stream-json", "--verbose",
                                                          "--resume", "S2", "--", "next"}));
  EXPECT_EQ(t.events->named("chat-stream-done").at(1)["full_content"], "From result");

  // A failed run with no text forgets the session: the next one starts anew.
  agent("claude", "", 1, "Not logged in\n");
  Status failed = turn("claude", "again");
  ASSERT_FALSE(failed.ok());
  // The agent's standard error is appended without its trailing line break.
  EXPECT_EQ(failed.error(),
            "Claude CLI exited with an error. Run 'claude' in your terminal to check authentication.\nNot logged in");
  EXPECT_EQ(find_cli_session("conv"), std::nullopt);
  EXPECT_EQ(t.events->named("chat-stream-done").size(), 2u);

  // Text and a failing exit is still an answer; the permission skip follows the user's setting.
  ASSERT_TRUE(db::set_setting(*t.app, "claude_skip_permissions", "true").ok());
  agent("claude",
        "{\"type\":\"assistant\",\"session_id\":\"S3\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":"
        "\"partial\"}]}}\n",
        1);
  ASSERT_TRUE(turn("claude", "x").ok());
  // Positions 0 to 3 hold the fixed output options. The system prompt right after the flag shows
  // that this run began a new session, since the failed one was forgotten.
  EXPECT_EQ(args_of(args_file).at(4), "--dangerously-skip-permissions");
  EXPECT_EQ(args_of(args_file).at(5), "--system-prompt");
  // An assistant line can supply the session id too, and it is kept despite exit code 1 because
  // there was text.
  EXPECT_EQ(find_cli_session("conv"), "S3");

  shell::Invocation clear{.command = "clear_cli_session", .args = {{"conversationId", "conv"}}};
  EXPECT_EQ(cmd_clear_cli_session(clear)->value(), json(nullptr));
  EXPECT_EQ(find_cli_session("conv"), std::nullopt);
}

// A line past the bound ends the turn with an error at once: the text before it is not filed
// as the whole reply, and the agent is not waited for.
TEST_F(CliAgents, ClaudeLineOverTheBoundEndsTheTurnWithAnError) {
  const std::size_t kept = build_config().stream_max_line;
  build_config().stream_max_line = 64;
  // A destructor puts the bound back even when a failing ASSERT leaves the test early.
  struct Restore {
    std::size_t v;
    ~Restore() { build_config().stream_max_line = v; }
  } restore{kept};
  testing::write_script(bin, "claude",
                        "printf '%s\\n' '{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"Hi\"}]}}'\n"
                        "head -c 200 /dev/zero | tr '\\0' x\n"
                        "printf '\\n%s\\n' '{\"type\":\"result\",\"result\":\"late\"}'\nexec sleep 30\n");
  const auto t0 = std::chrono::steady_clock::now();
  Status over = turn("claude", "long");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "Claude CLI was stopped: a line of the stream exceeds 64 bytes");
  // The script ends in a 30 second sleep, so finishing within five shows that the agent was
  // stopped and not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_TRUE(t.events->named("chat-stream-done").empty()) << "a reply cut short was reported as complete";
}

TEST_F(CliAgents, GeminiAndCopilotGetOnePromptAndStreamWhatTheyPrint) {
  // "é" written in two parts with a pause between: it still arrives whole.
  testing::write_script(
      bin, "gemini",
      "printf '%s' \"$1\" > '" + args_file.string() + "'\nprintf 'Hi \\303'; sleep 0.1; printf '\\251!'\nexit 3\n");
  std::vector<records::OllamaChatMessage> history = {{"user", "hi"}, {"User", "hello"}};
  ASSERT_TRUE(turn("gemini", "@cloud and now?", "g", history, "ignored").ok());
  // Only the exact role "user" is labelled User; "User" with a capital falls to Assistant. The
  // history, the new message and the system prompt are joined into a single argument.
  EXPECT_EQ(read_file(args_file),
            t.prompt("and now?") + "\n\nPrevious conversation:\nUser: hi\nAssistant: hello\n\nUser: and now?");
  // The octal bytes 303 and 251 are C3 A9. The first read ends after C3, which is held back until
  // A9 arrives, so the second piece starts with the whole "é". Exit code 3 does not matter once
  // there is text.
  EXPECT_EQ(streamed(*t.events), (std::vector<std::string>{"Hi ", "é!"}));
  EXPECT_EQ(t.events->named("chat-stream-done").at(0)["full_content"], "Hi é!");

  agent("gh", "", 2, "gh: authentication required\n");
  Status failed = turn("copilot", "q", "g", {{"user", "only one"}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "gh exited with code 2: gh: authentication required");
  // The copilot engine runs `gh`. A history of one entry adds no "Previous conversation" part, and
  // the message then comes without its "User:" label.
  EXPECT_EQ(args_of(args_file), (std::vector<std::string>{t.prompt("q") + "\n\nq"}));
  EXPECT_EQ(t.events->named("chat-stream-done").size(), 1u);

  // An agent that dies by a signal, or stops its own group, is told so, at once.
  struct Ending {
    std::string script;
    std::string error;
  };
  // `$$` is the script's own shell, while process id 0 addresses its whole group. A stopped
  // process does not exit, so waiting for an exit alone would hang; the stop itself has to be
  // noticed.
  for (const Ending& e :
       {Ending{"kill -TERM $$\n", "gemini ended by signal TERM"},
        Ending{"echo oops >&2; kill -TSTP 0\n", "gemini was stopped: it stopped itself (signal TSTP)"}}) {
    testing::write_script(bin, "gemini", e.script);
    const auto started = std::chrono::steady_clock::now();
    Status ended = turn("gemini", "q");
    ASSERT_FALSE(ended.ok());
    EXPECT_EQ(ended.error(), e.error);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2) * testing::kTimeScale);
  }

  // Engine names are matched with their case.
  EXPECT_EQ(turn("Claude", "q").error(), "Unknown CLI engine: Claude");
  fs::remove(bin / "gemini");
  EXPECT_EQ(turn("gemini", "q").error(),
            "Failed to start gemini (gemini): No such file or directory. Is it installed?");
}

TEST_F(CliAgents, RunnerReadsInPiecesDrainsErrorsAndStopsOnCancel) {
  // With no script in `.local/bin` the bare name comes back, to be looked up in PATH; once the
  // file exists, its full path is preferred.
  EXPECT_EQ(find_cli_executable("claude"), "claude");
  testing::write_script(bin, "claude", "");
  EXPECT_EQ(find_cli_executable("claude"), (bin / "claude").string());
  {
    testing::ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(find_cli_executable("gemini"), "gemini");
  }

  // Much on standard error must not stall the agent; standard output comes in 512-byte reads.
  testing::write_script(bin, "chatty", "head -c 300000 /dev/zero >&2\nhead -c 1300 /dev/zero | tr '\\0' a\n");
  std::vector<std::size_t> sizes;
  auto exit = run_process({.program = (bin / "chatty").string(),
                           .on_stdout =
                               [&](std::string_view piece) {
                                 sizes.push_back(piece.size());
                                 return true;
                               }});
  ASSERT_TRUE(exit.ok()) << exit.error();
  EXPECT_EQ(exit->exit_code, 0);
  // 1300 bytes are 512 + 512 + 276: full reads first, then the rest.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{512, 512, 276}));
  // All 300000 bytes must be read, or the agent would block on a full pipe before printing
  // anything, but only the first 4096 are kept.
  EXPECT_EQ(exit->stderr_head.size(), 4096u);

  // Standard input is empty, and a cancelled run kills and reaps its child.
  fs::path pid_file = home.path() / "pid";
  // `cat` returns only at the end of standard input, so the line after it proves that the input is
  // empty. `exec` keeps the process id, so the number in the file is also that of the sleep.
  testing::write_script(bin, "slow", "echo $$ > '" + pid_file.string() + "'\ncat\necho stdin-ended\nexec sleep 30\n");
  auto cancel = std::make_shared<http::CancelToken>();
  // Set by the output callback and polled by the stopper thread; the cancel thus comes only after
  // the child has surely started.
  std::atomic<bool> stdin_ended{false};
  std::thread stopper([&] {
    while (!stdin_ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel->cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto cancelled = run_process({.program = (bin / "slow").string(),
                                .on_stdout =
                                    [&](std::string_view piece) {
                                      if (piece.find("stdin-ended") != std::string_view::npos) stdin_ended = true;
                                      return true;
                                    },
                                .cancel = cancel});
  stopper.join();
  EXPECT_EQ(cancelled.error(), "Cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  pid_t pid = std::stoi(read_file(pid_file));
  // Signal 0 merely asks whether the process exists. A killed child that nobody has waited for
  // would still count as existing, so a failure here shows both.
  EXPECT_NE(::kill(pid, 0), 0) << "the child is gone and reaped";
}

}  // namespace
}  // namespace orlo::local_llm

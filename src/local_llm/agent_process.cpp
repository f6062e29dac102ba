/*
 * Runs a child process and sorts the ways it can end into a ProcessExit or an error, makes whole
 * UTF-8 pieces of a byte stream, and finds a program's path. The pieces keep state between calls:
 * one Utf8Pieces serves one stream, with take for each read in order and flush once after the
 * last.
 */
#include "local_llm/agent_process.hpp"

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "util/build_config.hpp"
#include "util/child_process.hpp"
#include "util/os_error.hpp"
#include "util/utf8.hpp"

namespace orlo::local_llm {

namespace {
constexpr std::size_t kStderrKept = 4096;

// The g format drops trailing zeros: 300000 ms gives "300 s", 1500 ms gives "1.5 s".
std::string seconds(std::chrono::milliseconds d) { return fmt::format("{:g} s", static_cast<double>(d.count()) / 1000.0); }
}  // namespace

Result<ProcessExit> run_process(const ProcessRun& run) {
  const BuildConfig& cfg = build_config();
  const auto timeout = run.timeout.value_or(cfg.cli_agent_timeout);
  const auto idle = run.idle_timeout.value_or(cfg.cli_agent_idle_timeout);
  // A child that cannot be started returns here with the runner's error. An empty on_stdout is
  // replaced by one that accepts and drops the output.
  ORLO_TRY(proc::Output ran, proc::run({.program = run.program,
                                        .args = run.args,
                                        .timeout = timeout,
                                        .idle_timeout = idle,
                                        .cancel = run.cancel,
                                        .contain = true,
                                        .err_cap = kStderrKept,
                                        .on_stdout = run.on_stdout ? run.on_stdout : [](std::string_view) { return true; },
                                        .read_size = run.read_size}));
  ProcessExit result;
  result.exit_code = ran.exit_code;
  result.signal = ran.signal;
  result.stderr_head = std::move(ran.err);
  // Tested before the ending, which is not consulted once the keeper is lost.
  if (ran.keeper_lost) {
    result.stopped = "its keeper process ended unexpectedly";
    return result;
  }
  switch (ran.ending) {
    case proc::Ending::Exited:
      // Nothing could have run it again: the keeper ended its group.
      if (ran.stop_signal) result.stopped = "it stopped itself (signal " + signal_name(ran.stop_signal) + ")";
      break;
    case proc::Ending::Cancelled:
      // Cancelling is an error and drops the exit data gathered above; the other early stops
      // return it with the reason in `stopped`.
      return fail("Cancelled");
    case proc::Ending::TimedOut:
      // Both limits arrive as TimedOut; went_idle picks the wording and the limit it names.
      result.stopped = ran.went_idle ? "nothing written for " + seconds(idle) : "timed out after " + seconds(timeout);
      break;
    case proc::Ending::OutputCap:
    case proc::Ending::ReadFailed:
      // The runner's own failure text wins; the fixed words serve only when it is empty.
      result.stopped = ran.failure.empty() ? std::string(ran.ending == proc::Ending::OutputCap
                                                             ? "its output was refused"
                                                             : "its output could not be read")
                                           : ran.failure;
      break;
  }
  return result;
}

std::string Utf8Pieces::take(std::string_view bytes) {
  carry_.append(bytes);
  // Look back over at most three bytes for the lead byte of an unfinished character.
  std::size_t keep = 0;
  // For a piece ending in E2 82, the first two bytes of a three-byte character, back 1 is a
  // continuation byte and back 2 the lead; it needs 3, more than 2, so both bytes wait for the
  // next call. A complete four-byte character shows three continuation bytes, the loop runs out
  // and nothing is kept.
  for (std::size_t back = 1; back <= 3 && back <= carry_.size(); ++back) {
    auto c = static_cast<unsigned char>(carry_[carry_.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (need > back) keep = back;
    break;
  }
  std::string ready = utf8::lossy(std::string_view(carry_).substr(0, carry_.size() - keep));
  carry_.erase(0, carry_.size() - keep);
  return ready;
}

// What is still carried is an unfinished character, which comes out as U+FFFD; the object can then
// take a new stream.
std::string Utf8Pieces::flush() {
  std::string rest = utf8::lossy(carry_);
  carry_.clear();
  return rest;
}

std::string find_cli_executable(std::string_view name) {
  const char* home_env = std::getenv("HOME");
  std::string home = home_env && utf8::valid(home_env) ? home_env : "";
  std::string n(name);
  const std::string candidates[] = {"/opt/homebrew/bin/" + n, "/usr/local/bin/" + n, home + "/.local/bin/" + n,
                                    home + "/.npm-global/bin/" + n};
  for (const auto& c : candidates) {
    // With the error code, a folder that cannot be examined counts as having no match instead of
    // throwing.
    std::error_code ec;
    if (std::filesystem::exists(c, ec)) return c;
  }
  // The bare name leaves the search to PATH when the program is run.
  return n;
}

}  // namespace orlo::local_llm

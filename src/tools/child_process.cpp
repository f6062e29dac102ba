/*
 * Runs one child process to its end through proc::run and turns the outcome into a CapturedRun or
 * an error. A child that ended or reached the time limit yields a result with what it printed. A
 * cancelled run or unreadable output yields an error, and the captured text is dropped.
 */
#include "tools/child_process.hpp"

#include "util/child_process.hpp"
#include "util/utf8.hpp"

namespace orlo::tools {

namespace {

// Compares raw byte counts, since replacing invalid sequences can change the length: with max 1000
// and total 1500 the note reads "cut after 1000 of 1500 bytes".
std::string text_of(const std::string& kept, std::size_t total, std::size_t max) {
  std::string out = utf8::lossy(kept);
  if (total > max) out += "\n[output cut after " + std::to_string(max) + " of " + std::to_string(total) + " bytes]";
  return out;
}

}  // namespace

Result<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& args,
                                 const std::optional<std::string>& cwd, std::chrono::milliseconds limit,
                                 std::size_t max_bytes, std::shared_ptr<http::CancelToken> cancel, int cwd_fd) {
  ORLO_TRY(proc::Output ran, proc::run({.program = program,
                                        .args = args,
                                        .cwd = cwd.value_or(""),
                                        .cwd_fd = cwd_fd,
                                        .timeout = limit,
                                        .cancel = cancel,
                                        .contain = true,
                                        .out_cap = max_bytes,
                                        .err_cap = max_bytes}));
  switch (ran.ending) {
    case proc::Ending::Exited:
    case proc::Ending::TimedOut: break;
    case proc::Ending::Cancelled:
      // Without a token, or with one not cancelled, the stop is put down to the quit.
      return fail(cancel && cancel->cancelled() ? "Cancelled" : "the program is quitting");
    case proc::Ending::OutputCap:
    case proc::Ending::ReadFailed: return fail(ran.failure.empty() ? "output could not be read" : ran.failure);
  }
  CapturedRun run;
  // A lost keeper takes precedence, so the two flags are never both set and callers may test them
  // in either order.
  run.timed_out = ran.ending == proc::Ending::TimedOut && !ran.keeper_lost;
  run.keeper_lost = ran.keeper_lost;
  run.exit_code = ran.exit_code;
  run.signal = ran.signal;
  run.stop_signal = ran.stop_signal;
  run.out = text_of(ran.out, ran.out_total, max_bytes);
  run.err = text_of(ran.err, ran.err_total, max_bytes);
  return run;
}

}  // namespace orlo::tools

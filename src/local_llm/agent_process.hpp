#pragma once
// Child processes of the command-line agents and of the local model server's set-up, run by
// the one runner (util/child_process): standard output handed over as it arrives, standard
// error kept in part, the whole group stopped at cancel, at the time limits or on a read error.
#include <chrono>
#include <cstddef>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/http.hpp"
#include "util/result.hpp"

namespace orlo::local_llm {

struct ProcessExit {
  int exit_code = -1;       // -1 when the child ended by a signal
  int signal = 0;           // the signal that ended the child, if one did
  std::string stderr_head;  // the first bytes the child wrote to standard error
  // Set when the run was stopped before the child ended by itself: why ("timed out after 300 s").
  std::optional<std::string> stopped;
};

struct ProcessRun {
  std::string program;            // a path, or a bare name looked up on PATH
  std::vector<std::string> args;  // after the program name
  // Each read of standard output (at most `read_size` bytes), as it arrives; false stops the
  // child (`stopped` then holds "its output was refused").
  std::function<bool(std::string_view)> on_stdout;
  std::size_t read_size = 512;
  std::shared_ptr<http::CancelToken> cancel;
  // None: the command-line agents' limits from the build settings.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::chrono::milliseconds> idle_timeout;
};

// Runs the child to its end. Error: the system's text when it cannot be started (the caller
// words it), or "Cancelled".
Result<ProcessExit> run_process(const ProcessRun& run);

// Keeps back the bytes of a character that a read boundary cut, so each piece handed on is
// whole; invalid sequences become U+FFFD.
class Utf8Pieces {
 public:
  std::string take(std::string_view bytes);
  std::string flush();

 private:
  std::string carry_;
};

// The first candidate install folder that holds an entry of that name, else the name itself.
std::string find_cli_executable(std::string_view name);

}  // namespace orlo::local_llm

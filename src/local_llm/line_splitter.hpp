#pragma once
// The line splitter that the streamed answers of models share (the local model server's lines
// and the cloud providers' server-sent events).
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "util/build_config.hpp"

namespace orlo::local_llm {

// Splits a byte stream into lines at line feeds, dropping a carriage return before one and
// skipping empty lines. Bytes are kept until their line is complete, so a line or a
// character cut by a piece boundary is handed over once, whole; invalid UTF-8 becomes U+FFFD.
class LineSplitter {
 public:
  // A line longer than `max_line` bytes stops the splitter (`overflowed()`).
  explicit LineSplitter(std::size_t max_line = build_config().stream_max_line) : max_line_(max_line) {}

  // Calls `on_line` for every line the piece completes; when it returns false, or a line grows
  // past the bound, the rest of the piece is dropped and false is returned.
  bool feed(std::string_view piece, const std::function<bool(std::string_view)>& on_line);
  // The rest after the body ended, handled as a last line when not empty.
  bool finish(const std::function<bool(std::string_view)>& on_line);
  bool overflowed() const { return overflowed_; }
  std::size_t max_line() const { return max_line_; }

 private:
  std::string pending_;
  std::size_t scanned_ = 0;  // bytes of pending_ known to hold no line feed
  std::size_t max_line_;
  bool overflowed_ = false;
};

// The error text of a stream whose line outgrew the splitter.
std::string line_too_long(const LineSplitter& lines);

}  // namespace orlo::local_llm

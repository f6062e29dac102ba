#pragma once
// The one client of the local model server: its fixed origin (from the build settings), the
// liveness probe, the model list, the streamed chat and pull, and the one-shot generation.
// Streamed answers are handed over line by line, each line whole and valid UTF-8.
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/ollama.hpp"
#include "util/build_config.hpp"
#include "util/http.hpp"
#include "util/result.hpp"

namespace orlo::local_llm {

inline constexpr std::string_view kDefaultModel = "qwen3:8b";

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

// The origin joined with an endpoint path ("/api/chat").
std::string ollama_url(std::string_view path);

// GET /api/tags within the probe limit: true for any answer, whatever its status.
bool probe_running();

// GET /api/tags without a limit: the server's models in its order; the empty list on any
// failure (no answer, unreadable body, one bad entry).
std::vector<records::OllamaListModel> fetch_models();

// A streamed POST: each complete line of the body goes to `on_line` as it arrives; a false
// return ignores the rest of that received piece (the body is still read to its end). Error:
// "{request_error}: {}" when no answer came, "{read_error}: {}" when the body broke off.
struct StreamErrors {
  std::string_view request_error;
  std::string_view read_error;
};
Result<http::Response> post_stream(std::string_view path, const nlohmann::json& body, const StreamErrors& errors,
                                   const std::function<bool(std::string_view)>& on_line,
                                   std::shared_ptr<http::CancelToken> cancel = nullptr);

// A one-shot POST of a JSON body with a time-out; the answer whatever its status.
Result<http::Response> post_json(std::string_view path, const nlohmann::json& body,
                                 std::optional<std::chrono::milliseconds> timeout);

}  // namespace orlo::local_llm

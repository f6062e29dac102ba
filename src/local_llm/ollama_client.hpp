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

#include "local_llm/line_splitter.hpp"
#include "records/ollama.hpp"
#include "util/build_config.hpp"
#include "util/http.hpp"
#include "util/result.hpp"

namespace orlo::local_llm {

inline constexpr std::string_view kDefaultModel = "qwen3:8b";

// The origin joined with an endpoint path ("/api/chat").
std::string ollama_url(std::string_view path);

// GET /api/tags within the probe limit: true for any answer, whatever its status.
bool probe_running();

// GET /api/tags within the generic request bound: the server's models in its order, empty only
// when its answer lists none. No answer is "Ollama error: the model list did not come: {}", a
// status outside 2xx "Ollama error: the server refused the model list: {status}", and a body
// that is not a model list (cut off, empty, no JSON, `models` missing or of another type, one
// bad entry) "Ollama error: a model list that cannot be read: {}", logged as a warning.
Result<std::vector<records::OllamaListModel>> fetch_models();

// A download the user waits on (the model pull, the installer): it ends only when nothing has
// arrived for `ollama_download_idle_timeout`, never on its length.
void bound_download(http::Request& req);

// A streamed POST: each complete line of the body goes to `on_line` as it arrives; a false
// return ignores the rest of that received piece (the body is still read to its end). Error:
// "{request_error}: {}" when no answer came, "{read_error}: {}" when the body broke off or
// passed its bounds. A cancelled token or the program's quit ends it at once.
struct StreamErrors {
  std::string_view request_error;
  std::string_view read_error;
};
enum class StreamKind {
  ModelReply,  // `bound_model_reply`
  Download,    // `bound_download`, and at most `stream_max_bytes`
};
Result<http::Response> post_stream(std::string_view path, const nlohmann::json& body, StreamKind kind,
                                   const StreamErrors& errors, const std::function<bool(std::string_view)>& on_line,
                                   std::shared_ptr<http::CancelToken> cancel = nullptr);

// A one-shot POST of a JSON body with a time-out; the answer whatever its status.
Result<http::Response> post_json(std::string_view path, const nlohmann::json& body,
                                 std::optional<std::chrono::milliseconds> timeout);

}  // namespace orlo::local_llm

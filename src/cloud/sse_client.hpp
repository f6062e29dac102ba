#pragma once
// The one client of the cloud providers' streaming endpoints: a JSON POST whose answer is a
// stream of server-sent events, handed over data line by data line as the bytes arrive. Lines
// and characters cut by a piece boundary are handed over once, whole.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/http.hpp"
#include "util/result.hpp"

namespace orlo::cloud {

struct SseRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type is added
  std::string body;                                           // JSON text
  std::string_view request_error;  // "… request failed": the prefix when no answer came
  std::shared_ptr<http::CancelToken> cancel;
};

struct SseAnswer {
  long status = 0;
  // The beginning of the body, kept for the error text of a refused request.
  std::string head;
  bool success() const { return status >= 200 && status <= 299; }
  // "{status} {reason}: {body}"
  std::string refusal() const;
};

// Calls `on_data` with the text after "data: " of every line that begins with it; a false
// return skips the rest of the received piece (the stream is still read to its end). Errors:
// "{request_error}: {}" when no answer came, "Stream read error: {}" when the body broke off
// or stayed silent past the idle time-out.
Result<SseAnswer> post_sse(const SseRequest& request, const std::function<bool(std::string_view)>& on_data);

}  // namespace orlo::cloud

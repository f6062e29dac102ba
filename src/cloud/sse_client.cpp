#include "cloud/sse_client.hpp"

#include "local_llm/ollama_client.hpp"
#include "util/build_config.hpp"
#include "util/utf8.hpp"

namespace orlo::cloud {

namespace {

constexpr std::size_t kHeadKept = 64 * 1024;
constexpr std::string_view kDataPrefix = "data: ";

}  // namespace

std::string SseAnswer::refusal() const {
  return http::Response{status, {}, {}}.status_text() + ": " + utf8::lossy(head);
}

Result<SseAnswer> post_sse(const SseRequest& request, const std::function<bool(std::string_view)>& on_data) {
  http::Request req;
  req.method = "POST";
  req.url = request.url;
  req.headers = request.headers;
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = request.body;
  // A stream may last as long as the model writes; it ends when it stays silent too long.
  req.idle_timeout = build_config().cloud_stream_idle_timeout;
  // Keep-alive comments or garbage lines reset the idle clock: the whole turn has bounds too.
  req.timeout = build_config().stream_max_duration;
  req.max_body = build_config().stream_max_bytes;
  req.cancel = request.cancel;

  SseAnswer answer;
  local_llm::LineSplitter lines;
  bool body_started = false;
  const auto on_line = [&](std::string_view line) {
    if (!line.starts_with(kDataPrefix)) return true;
    return on_data(line.substr(kDataPrefix.size()));
  };
  req.on_data = [&](std::string_view piece) {
    body_started = true;
    if (answer.head.size() < kHeadKept) answer.head.append(piece.substr(0, kHeadKept - answer.head.size()));
    lines.feed(piece, on_line);
    return !lines.overflowed();
  };
  auto resp = http::send(req);
  if (lines.overflowed()) return fail("Stream read error: " + local_llm::line_too_long(lines));
  if (!resp) {
    if (body_started) return fail("Stream read error: " + resp.error());
    return fail(std::string(request.request_error) + ": " + resp.error());
  }
  answer.status = resp->status;
  if (answer.success()) lines.finish(on_line);
  return answer;
}

}  // namespace orlo::cloud

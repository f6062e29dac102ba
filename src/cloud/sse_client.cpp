/*
 * Posts a JSON request and runs the answer's bytes through a line splitter, so that the caller
 * gets each data line while the stream is still arriving. The beginning of the body is kept beside
 * it, because the status is read only after the transfer ends and a refusal needs that body for
 * its text.
 */
#include "cloud/sse_client.hpp"

#include "local_llm/line_splitter.hpp"
#include "local_llm/model_stream.hpp"
#include "util/utf8.hpp"

namespace orlo::cloud {

namespace {

constexpr std::size_t kHeadKept = 64 * 1024;
constexpr std::string_view kDataPrefix = "data: ";

// A certificate refused in a cloud turn is the provider's: said so rather than "the server's".
std::string said_of_provider(std::string error) {
  constexpr std::string_view server = "the server's";
  // Only the opening words are exchanged, so kCertificateRefusedWords has to begin with `server`.
  if (error.starts_with(http::kCertificateRefusedWords)) error.replace(0, server.size(), "the provider's");
  return error;
}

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
  local_llm::bound_model_reply(req);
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
    // With 65000 bytes kept, a piece of 1000 adds only the 536 that still fit.
    if (answer.head.size() < kHeadKept) answer.head.append(piece.substr(0, kHeadKept - answer.head.size()));
    lines.feed(piece, on_line);
    return !lines.overflowed();
  };
  auto resp = http::send(req);
  // Checked before the response, because the overflow itself made the callback stop the transfer,
  // and the error should name the cause.
  if (lines.overflowed()) return fail("Stream read error: " + local_llm::line_too_long(lines));
  if (!resp) {
    if (body_started) return fail("Stream read error: " + resp.error());
    return fail(std::string(request.request_error) + ": " + said_of_provider(resp.error()));
  }
  answer.status = resp->status;
  // The last line may have come without a line end; it is asked for only when the status is a
  // success.
  if (answer.success()) lines.finish(on_line);
  return answer;
}

}  // namespace orlo::cloud

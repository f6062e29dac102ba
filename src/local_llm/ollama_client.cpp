#include "local_llm/ollama_client.hpp"

#include "util/build_config.hpp"
#include "util/unicode.hpp"
#include "util/json_parse.hpp"

namespace orlo::local_llm {

namespace {

using json = nlohmann::json;

// One line without its carriage return, as valid UTF-8; false when it is empty.
bool emit_line(std::string_view raw, const std::function<bool(std::string_view)>& on_line, bool& go_on) {
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  if (raw.empty()) return false;
  if (unicode::is_valid_utf8(raw)) {
    go_on = on_line(raw);
  } else {
    std::string fixed = unicode::to_valid_utf8(raw);
    go_on = on_line(fixed);
  }
  return true;
}

http::Request json_post(std::string_view path, const json& body) {
  http::Request req;
  req.method = "POST";
  req.url = ollama_url(path);
  req.headers = {{"Content-Type", "application/json"}};
  req.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return req;
}

}  // namespace

bool LineSplitter::feed(std::string_view piece, const std::function<bool(std::string_view)>& on_line) {
  if (overflowed_) return false;
  pending_.append(piece);
  std::size_t start = 0;
  // Only the new bytes are searched: a long line arriving in many pieces is scanned once.
  for (std::size_t nl; (nl = pending_.find('\n', std::max(start, scanned_))) != std::string::npos;) {
    bool go_on = true;
    if (nl - start > max_line_) {
      overflowed_ = true;
      go_on = false;
    } else {
      emit_line(std::string_view(pending_).substr(start, nl - start), on_line, go_on);
    }
    start = nl + 1;
    scanned_ = 0;
    if (!go_on) {
      pending_.clear();  // the rest of this piece is ignored
      return false;
    }
  }
  pending_.erase(0, start);
  scanned_ = pending_.size();
  if (pending_.size() > max_line_) {
    overflowed_ = true;
    pending_.clear();
    scanned_ = 0;
    return false;
  }
  return true;
}

bool LineSplitter::finish(const std::function<bool(std::string_view)>& on_line) {
  if (overflowed_) return false;
  bool go_on = true;
  emit_line(pending_, on_line, go_on);
  pending_.clear();
  scanned_ = 0;
  return go_on;
}

std::string line_too_long(const LineSplitter& lines) {
  return "a line of the stream exceeds " + std::to_string(lines.max_line()) + " bytes";
}

std::string ollama_url(std::string_view path) { return build_config().ollama_origin + std::string(path); }

bool probe_running() {
  http::Request req;
  req.url = ollama_url("/api/tags");
  req.timeout = build_config().ollama_probe_timeout;
  // Any answer counts: the body is not wanted, so the transfer stops at its first byte.
  req.on_data = [](std::string_view) { return false; };
  return http::send(req).ok();
}

std::vector<records::OllamaListModel> fetch_models() {
  http::Request req;
  req.url = ollama_url("/api/tags");
  auto resp = http::send(req);
  if (!resp) return {};
  json doc = parse_json_or_discarded(resp->body);
  if (!doc.is_object() || !doc.contains("models")) return {};
  auto models = records::deserialize_ollama_list_model(doc["models"]);
  if (!models || !*models) return {};
  return std::move(**models);
}

Result<http::Response> post_stream(std::string_view path, const json& body, const StreamErrors& errors,
                                   const std::function<bool(std::string_view)>& on_line,
                                   std::shared_ptr<http::CancelToken> cancel) {
  http::Request req = json_post(path, body);
  // A reply is bounded in size whatever the server sends (in time by the request's time-out).
  req.max_body = build_config().stream_max_bytes;
  req.cancel = std::move(cancel);
  LineSplitter lines;
  bool body_started = false;
  req.on_data = [&](std::string_view piece) {
    body_started = true;
    lines.feed(piece, on_line);
    return !lines.overflowed();
  };
  auto resp = http::send(req);
  if (lines.overflowed()) return fail(std::string(errors.read_error) + ": " + line_too_long(lines));
  if (!resp) {
    return fail(std::string(body_started ? errors.read_error : errors.request_error) + ": " + resp.error());
  }
  lines.finish(on_line);
  return resp;
}

Result<http::Response> post_json(std::string_view path, const json& body,
                                 std::optional<std::chrono::milliseconds> timeout) {
  http::Request req = json_post(path, body);
  req.timeout = timeout;
  return http::send(req);
}

}  // namespace orlo::local_llm

/*
 * Sends the requests to the local model server and turns their outcomes into results or error
 * texts. Both POST forms share json_post; post_stream adds limits by stream kind and cuts the body
 * into lines as it arrives, while post_json returns the whole answer at once. The probe and the
 * model list use the same endpoint, but the probe ignores the content and the list checks it step
 * by step.
 */
#include "local_llm/ollama_client.hpp"

#include "local_llm/model_stream.hpp"
#include "util/build_config.hpp"
#include "util/json_parse.hpp"
#include "util/log.hpp"
#include "util/peer_json_bounds.hpp"
#include "util/unicode.hpp"

namespace orlo::local_llm {

namespace {

using json = nlohmann::json;

http::Request json_post(std::string_view path, const json& body) {
  http::Request req;
  req.method = "POST";
  req.url = ollama_url(path);
  req.headers = {{"Content-Type", "application/json"}};
  // With the replace handler, invalid UTF-8 in the body becomes U+FFFD; the default handler would
  // throw.
  req.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  return req;
}

}  // namespace

std::string ollama_url(std::string_view path) { return build_config().ollama_origin + std::string(path); }

bool probe_running() {
  http::Request req;
  req.url = ollama_url("/api/tags");
  req.timeout = build_config().ollama_probe_timeout;
  // Any answer counts: the body is not wanted, so the transfer stops at its first byte.
  req.on_data = [](std::string_view) { return false; };
  return http::send(req).ok();
}

Result<std::vector<records::OllamaListModel>> fetch_models() {
  http::Request req;
  req.url = ollama_url("/api/tags");
  auto resp = http::send(req);
  if (!resp) return fail("Ollama error: the model list did not come: " + resp.error());
  if (!resp->success()) return fail("Ollama error: the server refused the model list: " + resp->status_text());
  // Only a list that says so is empty: an answer cut off, not JSON or not a model list is an error.
  auto unreadable = [](std::string why) {
    std::string error = "Ollama error: a model list that cannot be read: " + why;
    logger("model_stream")->warn("{}", error);
    return fail(std::move(error));
  };
  auto doc = parse_json(resp->body, JsonErrorDetail::Quoted, peer_json::kModelStream);
  if (!doc) return unreadable(doc.error());
  if (!doc->is_object()) return unreadable("the answer is not an object");
  auto listed = doc->find("models");
  if (listed == doc->end()) return unreadable("the answer has no `models`");
  auto models = records::deserialize_ollama_list_model(*listed);
  if (!models) return unreadable(models.error());
  // The outer result holds a parse error, the inner optional a JSON null; both must be ruled out
  // before the double dereference below.
  if (!*models) return unreadable("`models` is null");
  return std::move(**models);
}

void bound_download(http::Request& req) { req.idle_timeout = build_config().ollama_download_idle_timeout; }

Result<http::Response> post_stream(std::string_view path, const json& body, StreamKind kind,
                                   const StreamErrors& errors, const std::function<bool(std::string_view)>& on_line,
                                   std::shared_ptr<http::CancelToken> cancel) {
  http::Request req = json_post(path, body);
  if (kind == StreamKind::ModelReply) {
    bound_model_reply(req);
  } else {
    bound_download(req);
    // bound_download sets only the idle limit, so the size limit is added here.
    req.max_body = build_config().stream_max_bytes;
  }
  req.cancel = std::move(cancel);
  LineSplitter lines;
  // Tells a request that got no body from one that broke off midway, which have different error
  // texts.
  bool body_started = false;
  req.on_data = [&](std::string_view piece) {
    body_started = true;
    // A false from on_line drops the rest of this piece only; the transfer goes on unless a line
    // has outgrown the splitter.
    lines.feed(piece, on_line);
    return !lines.overflowed();
  };
  auto resp = http::send(req);
  // Tested before `resp`, so that the overlong line is named as the cause however the stopped
  // transfer is reported.
  if (lines.overflowed()) return fail(std::string(errors.read_error) + ": " + line_too_long(lines));
  if (!resp) {
    return fail(std::string(body_started ? errors.read_error : errors.request_error) + ": " + resp.error());
  }
  // Hands over a last line that came without a line feed. The status is not examined here, so the
  // caller must check it in the returned response.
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

#include "mcp/sse_transport.hpp"

#include <algorithm>
#include <cctype>
#include <tuple>

#include "mcp/jsonrpc.hpp"
#include "util/build_config.hpp"
#include "util/lifetime.hpp"
#include "util/json_parse.hpp"
#include "util/utf8.hpp"

namespace orlo::mcp {

using json = nlohmann::json;

namespace {

// Scheme, lower-case host and port of an absolute http(s) URL; nothing for anything else.
std::optional<std::tuple<std::string, std::string, std::string>> origin_of(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string scheme(url.substr(0, sep));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.find('@') != std::string_view::npos) return std::nullopt;  // no user part
  std::string host(rest), port = scheme == "https" ? "443" : "80";
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string::npos) return std::nullopt;
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') return std::nullopt;
      port = host.substr(close + 2);
    }
    host = host.substr(0, close + 1);
  } else if (auto colon = host.find(':'); colon != std::string::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::make_tuple(scheme, host, port);
}

}  // namespace

// Called with each full line of the stream, under mu.
void SseServer::Stream::on_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!found) {
    // The first data line that names a URL or an absolute path is the endpoint.
    if (line.size() > 6 && line.starts_with("data: ")) {
      std::string v(line.substr(6));
      if (v.size() >= 4 && v.starts_with("http"))
        found = v;
      else if (v.starts_with("/"))
        found = base + v;
      if (found) cv.notify_all();
    }
    return;
  }
  // After the endpoint: events whose data is an answer are kept by id.
  if (line.empty()) {
    json message = parse_json_or_discarded(event_data);
    event_data.clear();
    if (message.is_object() && !message.contains("method") && message.contains("id") &&
        message["id"].is_number_unsigned()) {
      // Only answers to requests sent are kept: a server cannot fill the table with others.
      auto id = message["id"].get<std::uint64_t>();
      if (id < next_id.load()) {
        answers[id] = std::move(message);
        cv.notify_all();
      }
    }
    return;
  }
  if (line.starts_with("data:")) {
    std::string_view v = line.substr(5);
    if (v.starts_with(" ")) v.remove_prefix(1);
    if (!event_data.empty()) event_data += '\n';
    event_data += v;
    if (event_data.size() > build_config().http_max_body) overflowed = true;
  }
}

void SseServer::Stream::read() {
  http::Request req;
  req.url = base + "/sse";
  req.follow_redirects = false;
  req.cancel = cancel;
  // The stream lives as long as the server: no time limit of its own (the stop cancels it).
  req.timeout = std::chrono::milliseconds(0);
  const std::size_t cap = build_config().http_max_body;
  req.on_data = [this, cap](std::string_view piece) {
    if (cancel->cancelled()) return false;
    std::lock_guard lk(mu);
    pending += piece;
    std::size_t start = 0;
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', start)) {
      on_line(utf8::lossy(std::string_view(pending).substr(start, nl - start)));
      start = nl + 1;
    }
    pending.erase(0, start);
    // A line or an event without an end must not grow without bound: the stream is given up.
    if (pending.size() > cap) overflowed = true;
    return !overflowed;
  };
  auto result = http::send(req);
  std::lock_guard lk(mu);
  if (overflowed) {
    pending.clear();
    result = fail("an event of the stream exceeds " + std::to_string(cap) + " bytes");
  }
  if (!pending.empty()) on_line(utf8::lossy(std::exchange(pending, {})));
  outcome = std::move(result);
  done = true;
  started = false;
  cv.notify_all();
}

Result<std::shared_ptr<SseServer>> SseServer::connect(const std::string& url, const std::string& name) {
  std::shared_ptr<SseServer> server(new SseServer());
  std::string base = url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  Stream& stream = *server->stream_;
  stream.base = base;
  stream.started = true;
  Status reading = lifetime::start_thread("mcp-sse", [s = server->stream_] {
    {
      std::lock_guard lk(s->mu);
      s->reader = std::this_thread::get_id();
    }
    s->read();
  });
  if (!reading) {
    stream.started = false;
    return fail("SSE connect failed for '" + name + "': " + reading.error());
  }

  {
    std::unique_lock lk(stream.mu);
    auto deadline = std::chrono::steady_clock::now() + build_config().mcp_endpoint_timeout;
    if (!stream.cv.wait_until(lk, deadline, [&] { return stream.found || stream.done; }))
      return fail("SSE server '" + name + "' timed out waiting for endpoint");
    if (stream.done) {
      if (!stream.outcome) return fail("SSE connect failed for '" + name + "': " + stream.outcome.error());
      if (!stream.outcome->success())
        return fail("SSE server '" + name + "' returned status " + stream.outcome->status_text());
    }
    server->endpoint_ = stream.found.value_or(base + "/messages");
  }
  // Messages go only to the server's own origin.
  auto own = origin_of(base);
  if (!own || origin_of(server->endpoint_) != own)
    return fail("SSE server '" + name + "' announced an endpoint outside its origin: " + server->endpoint_);

  ORLO_TRY(json init, server->exchange("initialize", initialize_params(),
                                       {"SSE init request failed: ", "SSE init response parse error: "}));
  if (auto err = initialize_error(init)) return fail("SSE server '" + name + "' init failed: " + *err);
  {
    http::Request note;
    note.method = "POST";
    note.url = server->endpoint_;
    note.follow_redirects = false;
    note.headers = {{"Content-Type", "application/json"}};
    note.body = rpc_message(std::nullopt, "notifications/initialized", json::object()).dump();
    (void)http::send(note);  // its outcome does not matter
  }
  ORLO_TRY(json listed,
           server->exchange("tools/list", json::object(), {"SSE tools/list failed: ", "SSE tools/list parse error: "}));
  server->tools_ = tools_from_response(listed);
  return server;
}

Result<json> SseServer::exchange(const std::string& method, json params, Texts texts) {
  Stream& stream = *stream_;
  std::uint64_t id = stream.next_id.fetch_add(1);
  http::Request req;
  req.method = "POST";
  req.url = endpoint_;
  req.follow_redirects = false;
  req.headers = {{"Content-Type", "application/json"}};
  req.body = rpc_message(id, method, std::move(params)).dump();
  req.cancel = stream.cancel;
  auto answer = http::send(req);
  if (!answer) return fail(texts.send + answer.error());
  json body = parse_json_or_discarded(answer->body);
  if (!body.is_discarded()) {
    std::lock_guard lk(stream.mu);
    stream.answers.erase(id);
    return body;
  }
  // No answer in the body: the answer comes on the open event stream, within the time-out.
  std::unique_lock lk(stream.mu);
  const bool arrived = stream.cv.wait_for(lk, build_config().mcp_response_timeout,
                                          [&] { return stream.answers.contains(id) || stream.done; });
  if (auto it = stream.answers.find(id); it != stream.answers.end()) {
    json message = std::move(it->second);
    stream.answers.erase(it);
    return message;
  }
  if (!arrived) return fail(std::string(texts.send) + response_timeout_text());
  if (!stream.outcome) return fail(std::string(texts.send) + "the event stream ended: " + stream.outcome.error());
  return fail(texts.parse + json_parse_error(answer->body));
}

Result<McpToolResult> SseServer::call_tool(std::string_view name, const json& arguments) {
  ORLO_TRY(json response, exchange("tools/call", {{"name", std::string(name)}, {"arguments", arguments}},
                                   {"SSE tool call failed: ", "SSE tool result parse error: "}));
  return tool_result_from_response(response);
}

void SseServer::stop() {
  Stream& stream = *stream_;
  stream.cancel->cancel();
  std::unique_lock lk(stream.mu);
  // From the reading thread itself the stream ends once this returns; it holds what it needs.
  if (stream.reader != std::this_thread::get_id()) stream.cv.wait(lk, [&] { return !stream.started; });
}

SseServer::~SseServer() { stop(); }

}  // namespace orlo::mcp

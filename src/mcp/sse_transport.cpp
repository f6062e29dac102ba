#include "mcp/sse_transport.hpp"

#include <algorithm>
#include <cctype>
#include <tuple>

#include "mcp/http_transport.hpp"
#include "mcp/jsonrpc.hpp"
#include "util/build_config.hpp"
#include "util/lifetime.hpp"
#include "util/url_reference.hpp"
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

SseAddresses sse_addresses(std::string_view url) {
  // The query and the fragment stay where they are: the paths are joined before them.
  const std::size_t tail = std::min(url.find_first_of("?#"), url.size());
  std::string path(url.substr(0, tail));
  const std::string_view after(url.substr(tail));
  while (!path.empty() && path.back() == '/') path.pop_back();
  SseAddresses out;
  // An address that ends in /sse is the stream's own; any other is the base it hangs from.
  if (path.ends_with("/sse")) path.resize(path.size() - 4);
  out.base = path;
  out.stream = path + "/sse" + std::string(after);
  out.messages = path + "/messages" + std::string(after);
  return out;
}

// Called with each full line of the stream, under mu.
void SseServer::Stream::on_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!found) {
    // The first data line that is not blank names the endpoint: a URL reference, resolved
    // against the stream's own address (the one blank after the colon is optional).
    if (line.starts_with("data:")) {
      std::string_view v = line.substr(5);
      if (v.starts_with(" ")) v.remove_prefix(1);
      if (v.find_first_not_of(" \t") == std::string_view::npos) return;
      found = resolve_url_reference(stream_url, utf8::lossy(v));
      cv.notify_all();
    }
    return;
  }
  // After the endpoint: events whose data is an answer are kept by id; the server's requests
  // are answered once the piece of the stream that held them is read.
  if (line.empty()) return end_event();
  if (line.starts_with("data:")) {
    std::string_view v = line.substr(5);
    if (v.starts_with(" ")) v.remove_prefix(1);
    if (has_data) event_data += '\n';
    event_data += v;
    has_data = true;
    if (event_data.size() > build_config().http_max_body) overflowed = true;
  }
}

// Under mu, at the blank line that ends an event.
void SseServer::Stream::end_event() {
  if (!has_data) return;
  std::string text = std::exchange(event_data, {});
  has_data = false;
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return;  // a priming event
  auto message = read_server_message(text, name);
  if (!message) {
    // Whose answer it was cannot be told: the call that waits fails now instead of at its time-out.
    if (awaited && !fault) {
      fault = message.error();
      cv.notify_all();
    }
    return;
  }
  if (auto reply = answer_to_server_request(*message)) {
    replies.push_back(std::move(*reply));
    return;
  }
  // Only the answer a call waits for is kept: a late one, or one to no request, is dropped.
  if (awaited && is_response_to(*message, *awaited)) {
    answers[*awaited] = std::move(*message);
    cv.notify_all();
  }
}

void SseServer::Stream::gone(std::optional<std::string> reason) {
  std::function<void()> ended;
  {
    std::lock_guard lk(mu);
    if (!serving || stopped || ended_by_itself) return;
    ended_by_itself = true;
    end_reason = std::move(reason);
    ended = std::move(on_end);
    cv.notify_all();
  }
  if (ended) ended();
}

namespace {

// A message endpoint that answers 404 (or 410) after the start no longer knows the session the
// stream opened: the server has dropped it, whatever its stream still does.
bool session_unknown(const http::Response& answer) { return answer.status == 404 || answer.status == 410; }

}  // namespace

std::string SseServer::Stream::session_lost_text(const http::Response& answer) const {
  std::string said = answer.status_text();
  if (answer.body.find_first_not_of(" \t\r\n") != std::string::npos) said += ": " + quoted_excerpt(answer.body);
  return "MCP server '" + name + "' has ended its session (details: " + said + ")";
}

void SseServer::Stream::check_alive() {
  {
    std::lock_guard lk(mu);
    if (!serving || stopped || ended_by_itself) return;
  }
  http::Request ping;
  ping.method = "POST";
  ping.url = endpoint;
  ping.headers = {{"Content-Type", "application/json"}};
  ping.body = rpc_message(next_id.fetch_add(1), "ping", json::object()).dump();
  ping.cancel = cancel;
  ping.timeout = kCancelNoticeTimeout;
  // Its answer, in the body or on the stream, is not waited for: only that the session is known.
  // A ping that is only slow (a busy server) says nothing.
  auto answer = http::send(ping);
  if (cancel->cancelled()) return;
  if (!answer) {
    if (http::unreachable_error(answer.error()))
      gone("MCP server '" + name + "' can no longer be reached (details: " + answer.error() + ")");
    return;
  }
  if (session_unknown(*answer)) gone(session_lost_text(*answer));
}

void SseServer::Stream::notify(const json& message, const std::shared_ptr<http::CancelToken>& cancel_by,
                               std::optional<std::chrono::milliseconds> timeout) {
  http::Request note;
  note.method = "POST";
  note.url = endpoint;
  note.headers = {{"Content-Type", "application/json"}};
  note.body = message.dump();
  note.cancel = cancel_by;
  note.timeout = timeout.value_or(build_config().mcp_response_timeout);
  (void)http::send(note);  // its outcome does not matter
}

void SseServer::Stream::post_replies() {
  std::vector<json> out;
  {
    std::lock_guard lk(mu);
    if (endpoint.empty()) return;
    out.swap(replies);
  }
  for (const json& reply : out) notify(reply, cancel);
}

void SseServer::Stream::read() {
  http::Request req;
  req.url = stream_url;
  req.cancel = cancel;
  // The stream lives as long as the server: no time limit of its own (the stop cancels it).
  req.timeout = std::chrono::milliseconds(0);
  const std::size_t cap = build_config().http_max_body;
  req.on_data = [this, cap](std::string_view piece) {
    if (cancel->cancelled()) return false;
    {
      std::lock_guard lk(mu);
      // What was kept holds no line end: only the new piece is searched.
      const std::size_t from = pending.size();
      pending += piece;
      std::size_t start = 0;
      for (auto nl = pending.find('\n', from); nl != std::string::npos; nl = pending.find('\n', start)) {
        on_line(std::string_view(pending).substr(start, nl - start));
        start = nl + 1;
      }
      pending.erase(0, start);
      // A line or an event without an end must not grow without bound: the stream is given up.
      if (pending.size() > cap) overflowed = true;
      if (overflowed) return false;
    }
    post_replies();
    return true;
  };
  auto result = http::send(req);
  std::function<void()> ended;
  {
    std::lock_guard lk(mu);
    if (overflowed) {
      pending.clear();
      result = fail("an event of the stream exceeds " + std::to_string(cap) + " bytes");
    }
    if (!pending.empty()) on_line(std::exchange(pending, {}));
    outcome = std::move(result);
    done = true;
    started = false;
    // A server whose stream ends after its start is gone (no reconnection); one that ended its
    // stream during the start answers in the POST bodies.
    if (serving && !stopped && !ended_by_itself) {
      ended_by_itself = true;
      ended = std::move(on_end);
    }
    cv.notify_all();
  }
  if (ended) ended();
}

Result<std::shared_ptr<SseServer>> SseServer::connect(const std::string& url, const std::string& name) {
  std::shared_ptr<SseServer> server(new SseServer());
  const SseAddresses addresses = sse_addresses(url);
  const std::string& base = addresses.base;
  Stream& stream = *server->stream_;
  stream.stream_url = addresses.stream;
  stream.base = base;
  stream.name = name;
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
    server->endpoint_ = stream.found.value_or(addresses.messages);
  }
  // Messages go only to the server's own origin.
  auto own = origin_of(base);
  if (!own || origin_of(server->endpoint_) != own)
    return fail("SSE server '" + name + "' announced an endpoint outside its origin: " + server->endpoint_);
  {
    std::lock_guard lk(stream.mu);
    stream.endpoint = server->endpoint_;
  }
  // Requests of the server that came with the endpoint are answered now that it is known.
  stream.post_replies();

  ORLO_TRY(json init, stream.exchange("initialize", initialize_params(),
                                      {"SSE init request failed: ", "SSE init response parse error: "}));
  if (auto err = initialize_error(init)) return fail("SSE server '" + name + "' init failed: " + *err);
  stream.notify(rpc_message(std::nullopt, "notifications/initialized", json::object()), stream.cancel);
  ORLO_TRY(json listed,
           stream.exchange("tools/list", json::object(), {"SSE tools/list failed: ", "SSE tools/list parse error: "}));
  server->tools_ = tools_from_response(listed);
  {
    std::lock_guard lk(stream.mu);
    stream.serving = true;
  }
  // Between calls nothing would show that the server dropped the session or went away: a quiet
  // one is pinged.
  CallQueue::IdleCheck idle{build_config().mcp_liveness_interval, [s = server->stream_] { s->check_alive(); }};
  Status working = CallQueue::start(
      server->queue_, "mcp-sse-calls",
      [s = server->stream_](CallQueue::Job& job) {
        return s->exchange("tools/call", std::move(job.params),
                           {"SSE tool call failed: ", "SSE tool result parse error: "}, job.call.get(),
                           job.post_cancel);
      },
      std::move(idle));
  if (!working) return fail("SSE server '" + name + "' could not start its thread: " + working.error());
  return server;
}

Result<json> SseServer::Stream::exchange(const std::string& method, json params, Texts texts, const PendingCall* call,
                                         const std::shared_ptr<http::CancelToken>& post_cancel) {
  std::uint64_t id = next_id.fetch_add(1);
  {
    std::lock_guard lk(mu);
    awaited = id;
    answers.clear();
    fault.reset();
  }
  // Whatever ends the exchange, an answer that comes later is dropped.
  struct Forget {
    Stream& s;
    ~Forget() {
      std::lock_guard lk(s.mu);
      s.awaited.reset();
      s.answers.clear();
      s.fault.reset();
    }
  } forget{*this};
  http::Request req;
  req.method = "POST";
  req.url = endpoint;
  req.headers = {{"Content-Type", "application/json"}};
  req.body = rpc_message(id, method, std::move(params)).dump();
  req.cancel = cancel;
  std::uint64_t hook = 0;
  if (post_cancel) {
    // The stop ends the call's POST as its own cancel does.
    req.cancel = post_cancel;
    hook = cancel->on_cancel([post_cancel] { post_cancel->cancel(); });
  }
  auto answer = http::send(req);
  if (hook) cancel->forget(hook);
  // A caller that stopped waiting: the server is told.
  auto give_up = [&](const std::string& reason) {
    // On the server's queue thread, so bounded short: a slow server holds the next call no longer.
    if (!cancel->cancelled())
      notify(rpc_message(std::nullopt, kCancelledMethod, cancelled_params(id, reason)), cancel, kCancelNoticeTimeout);
  };
  auto cancelled = [&] { return call && call->answered(); };
  if (cancelled()) {
    give_up("Cancelled by the user");
    return fail(kCallCancelled);
  }
  if (!answer) {
    if (http::unreachable_error(answer.error())) gone();
    return fail(texts.send + answer.error());
  }
  // An error status ends the call at once; a 202 without a body leaves the answer to the stream.
  if (!answer->success()) {
    if (session_unknown(*answer)) {
      bool serving_now = false;
      {
        std::lock_guard lk(mu);
        serving_now = serving;
      }
      if (serving_now) {
        std::string reason = session_lost_text(*answer);
        gone(reason);
        return fail(std::move(reason));
      }
    }
    return fail(std::string(texts.send) + "returned status " + answer->status_text());
  }
  // A body that begins as JSON is the answer, read or refused now; any other ("Accepted")
  // leaves the answer to the stream.
  const std::string_view body = answer->body;
  if (auto first = body.find_first_not_of(" \t\r\n"); first != std::string_view::npos && (body[first] == '{' || body[first] == '[')) {
    return read_server_message(body, name);
  }
  // No answer in the body: the answer comes on the open event stream, within the time-out.
  std::unique_lock lk(mu);
  const bool arrived = cv.wait_for(lk, build_config().mcp_response_timeout,
                                   [&] { return answers.contains(id) || fault || done || cancelled(); });
  if (auto it = answers.find(id); it != answers.end() && !cancelled()) return std::move(it->second);
  if (cancelled()) {
    lk.unlock();
    give_up("Cancelled by the user");
    return fail(kCallCancelled);
  }
  if (fault) return fail(*fault);
  if (!arrived) {
    lk.unlock();
    give_up(response_timeout_text());
    return fail(std::string(texts.send) + response_timeout_text());
  }
  if (!outcome) return fail(std::string(texts.send) + "the event stream ended: " + outcome.error());
  // A server gone after its start; during the start, the form whose answers are POST bodies.
  if (ended_by_itself) return fail(std::string(texts.send) + "the event stream ended: the server closed it");
  if (answer->body.find_first_not_of(" \t\r\n") == std::string::npos)
    return fail(std::string(texts.parse) + "the server sent no answer");
  auto late = read_server_message(answer->body, name);
  if (!late) return fail(late.error());
  return fail(std::string(texts.parse) + "the answer is not a JSON-RPC message");
}

Result<McpToolResult> SseServer::call_tool(std::string_view name, const json& arguments) {
  return wait_for<Result<McpToolResult>>([&](std::function<void(Result<McpToolResult>)> done) {
    call_tool_async(std::string(name), arguments, std::move(done));
  });
}

void SseServer::call_tool_async(std::string name, json arguments, std::function<void(Result<McpToolResult>)> done,
                                std::shared_ptr<http::CancelToken> cancel) {
  queue_->push(tool_call_params(std::move(name), std::move(arguments)), tool_result_handler(std::move(done)),
               std::move(cancel));
}

std::optional<std::string> SseServer::end_reason() const {
  std::lock_guard lk(stream_->mu);
  return stream_->end_reason;
}

void SseServer::on_end(std::function<void()> ended) {
  keep_or_run_on_end(stream_->mu, stream_->ended_by_itself, stream_->on_end, std::move(ended));
}

void SseServer::stop() {
  std::lock_guard stopping(stop_mu_);
  Stream& stream = *stream_;
  {
    std::lock_guard lk(stream.mu);
    stream.stopped = true;
    stream.on_end = nullptr;
  }
  stream.cancel->cancel();
  queue_->stop();
  std::unique_lock lk(stream.mu);
  // From the reading thread itself the stream ends once this returns; it holds what it needs.
  if (stream.reader != std::this_thread::get_id()) stream.cv.wait(lk, [&] { return !stream.started; });
}

SseServer::~SseServer() { stop(); }

}  // namespace orlo::mcp

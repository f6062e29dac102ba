#include "mcp/http_transport.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>

#include "mcp/config.hpp"
#include "mcp/jsonrpc.hpp"
#include "util/build_config.hpp"
#include "util/child_process.hpp"
#include "util/lifetime.hpp"
#include "util/utf8.hpp"

namespace orlo::mcp {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// A broken answer stream is resumed at most this often for one request.
constexpr int kMaxResumes = 5;
// The wait before a resume when the server named none.
constexpr std::chrono::milliseconds kDefaultRetry{1000};
// The longest wait before a resume that a server may ask for.
constexpr long kMaxRetryMs = 60'000;
// The DELETE that ends the session at the stop waits this long at most.
constexpr std::chrono::milliseconds kSessionEndTimeout{5000};
// A transfer that fails this close to the call's deadline has met the deadline.
constexpr std::chrono::milliseconds kDeadlineSlack{20};

constexpr const char* kAccept = "application/json, text/event-stream";

std::string versions_spoken() {
  std::string out;
  for (const char* v : kHttpProtocolVersions) {
    if (!out.empty()) out += ", ";
    out += v;
  }
  return out;
}

// Ids the server gives to be sent back in a header: visible ASCII only, as the protocol has
// them, so that nothing it sends can end the header and start another.
bool visible_ascii(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x21 && c <= 0x7e; });
}

// The media type of an answer that is neither JSON nor an event stream; nothing for those two
// and for an answer that names none.
std::optional<std::string> foreign_media_type(const http::Response& resp) {
  auto it = resp.headers.find("content-type");
  if (it == resp.headers.end()) return std::nullopt;
  std::string type = it->second.substr(0, it->second.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  if (type == "text/event-stream" || type == "application/json") return std::nullopt;
  return type;
}

// The answer to the request `id` in a POST's body: one JSON value, or an event stream that
// carries it among notifications and requests of the server.
struct AnswerReader {
  enum class Form { Unknown, Json, Events };

  std::uint64_t id;
  std::string name;  // the server's
  std::size_t cap = build_config().http_max_body;
  Form form = Form::Unknown;
  std::string body;     // a JSON body so far
  std::string pending;  // stream bytes after the last full line
  std::string data;     // data lines of the event being read
  bool has_data = false;
  std::string last_event_id;
  std::optional<std::chrono::milliseconds> retry;
  std::optional<json> answer;
  std::optional<std::string> bad_message;  // why an event's data could not be read
  std::vector<json> replies;               // answers to the server's requests, to be POSTed
  bool overflowed = false;

  // False once the transfer may stop: the answer is in, or the body passed its bound.
  bool feed(std::string_view piece) {
    std::size_t from = 0;  // what was kept holds no line end: only the new piece is searched
    if (form != Form::Events) {
      // The form is told by the first character: the Content-Type of a stream is not waited for.
      body += piece;
      if (body.size() > cap) overflowed = true;
      if (form == Form::Unknown) {
        auto first = body.find_first_not_of(" \t\r\n");
        if (first != std::string::npos) form = body[first] == '{' || body[first] == '[' ? Form::Json : Form::Events;
      }
      if (form != Form::Events || overflowed) return !overflowed;
      pending = std::exchange(body, {});
    } else {
      from = pending.size();
      pending += piece;
    }
    std::size_t start = 0;
    for (auto nl = pending.find('\n', from); nl != std::string::npos && !answer; nl = pending.find('\n', start)) {
      on_line(std::string_view(pending).substr(start, nl - start));
      start = nl + 1;
    }
    pending.erase(0, start);
    if (pending.size() > cap) overflowed = true;
    return !answer && !overflowed;
  }

  // A stream that starts again (a resume) begins with a fresh event.
  void restart() {
    pending.clear();
    data.clear();
    has_data = false;
  }

  void on_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return end_event();
    if (line.front() == ':') return;  // a comment
    auto colon = line.find(':');
    std::string_view field = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (value.starts_with(" ")) value.remove_prefix(1);
    if (field == "data") {
      if (has_data) data += '\n';
      data += value;
      has_data = true;
      if (data.size() > cap) overflowed = true;
    } else if (field == "id") {
      // An id that could not be sent back is not taken.
      if (value.empty() || visible_ascii(value)) last_event_id = value;
    } else if (field == "retry") {
      long ms = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
      if (ec == std::errc() && end == value.data() + value.size() && ms >= 0)
        retry = std::chrono::milliseconds(std::min(ms, kMaxRetryMs));
    }
  }

  void end_event() {
    if (!has_data) return;
    std::string text = std::exchange(data, {});
    has_data = false;
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return;  // a priming event
    auto message = read_server_message(text, name);
    if (!message) {
      bad_message = message.error();
      return;
    }
    if (is_response_to(*message, id)) {
      answer = std::move(*message);
    } else if (auto reply = answer_to_server_request(*message)) {
      replies.push_back(std::move(*reply));
    }
  }
};

// Headers a configured value would break: the message's framing and its connection (a second
// Content-Length makes the body read as another request), and what the transport itself sends.
constexpr std::string_view kOwnHeaders[] = {"Content-Length",
                                            "Transfer-Encoding",
                                            "Host",
                                            "Connection",
                                            "Upgrade",
                                            "Keep-Alive",
                                            "TE",
                                            "Trailer",
                                            "Proxy-Connection",
                                            "Expect",
                                            "Content-Type",
                                            "Accept",
                                            "Mcp-Session-Id",
                                            "MCP-Protocol-Version",
                                            "Last-Event-ID"};

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

}  // namespace

std::optional<std::string> configured_header_problem(std::string_view name, std::string_view value) {
  if (auto problem = http::header_problem(name, value)) return problem;
  for (std::string_view own : kOwnHeaders)
    if (same_name(name, own))
      return "the header '" + std::string(own) + "' is set by the HTTP transport itself and cannot be configured";
  return std::nullopt;
}

bool StreamableHttpServer::Link::stopped_now() {
  std::lock_guard lk(mu);
  return stopped || proc::stopping();
}

http::Request StreamableHttpServer::Link::request(const std::string& method) const {
  http::Request req;
  req.method = method;
  req.url = url;
  req.headers = headers;
  req.headers.emplace_back("Accept", method == "GET" ? "text/event-stream" : kAccept);
  if (method == "POST") req.headers.emplace_back("Content-Type", "application/json");
  {
    std::lock_guard lk(mu);
    if (!session_id.empty()) req.headers.emplace_back("Mcp-Session-Id", session_id);
    if (!version.empty()) req.headers.emplace_back("MCP-Protocol-Version", version);
  }
  req.cancel = cancel;
  return req;
}

void StreamableHttpServer::Link::post_message(const json& message) {
  http::Request req = request("POST");
  req.body = message.dump();
  req.timeout = build_config().mcp_response_timeout;
  (void)http::send(req);
}

void StreamableHttpServer::Link::tell_cancelled(std::uint64_t id, const std::string& reason) {
  if (cancel->cancelled()) return;
  http::Request req = request("POST");
  req.body = rpc_message(std::nullopt, kCancelledMethod, cancelled_params(id, reason)).dump();
  req.timeout = kCancelNoticeTimeout;
  {
    std::lock_guard lk(mu);
    ++notices;
  }
  auto done = [self = shared_from_this()] {
    std::lock_guard lk(self->mu);
    --self->notices;
    self->notices_done.notify_all();
  };
  Status sending = lifetime::start_thread("mcp-http-cancel", [req = std::move(req), done] {
    (void)http::send(req);
    done();
  });
  if (!sending) done();  // the program is quitting
}

void StreamableHttpServer::Link::check_alive(bool after_break) {
  if (stopped_now()) return;
  http::Request req = request("POST");
  req.body = rpc_message(next_id.fetch_add(1), "ping", json::object()).dump();
  req.timeout = kCancelNoticeTimeout;
  // Any answer, an error status too, shows the server is there. Between calls only nobody at the
  // address is gone; after a broken call a server that cannot be reached at all is too. A ping
  // that was slow (a busy server) or stopped says nothing of that.
  auto resp = http::send(req);
  if (resp || stopped_now() || cancel->cancelled()) return;
  if (http::unreachable_error(resp.error()) || (after_break && !http::timed_out_error(resp.error()))) gone();
}

void StreamableHttpServer::Link::gone() {
  std::function<void()> ended_now;
  {
    std::lock_guard lk(mu);
    if (!serving || stopped || ended) return;
    ended = true;
    ended_now = std::move(on_end);
  }
  if (ended_now) ended_now();
}

bool StreamableHttpServer::Link::pause(std::chrono::milliseconds ms, const PendingCall* call) {
  const auto until = Clock::now() + ms;
  for (;;) {
    if ((call && call->answered()) || stopped_now()) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return true;
    pollfd p[2] = {{wake_fd, POLLIN, 0}, {proc::quit_fd(), POLLIN, 0}};
    if (::poll(p, 2, static_cast<int>(left)) < 0 && errno != EINTR) return false;
    if (p[1].revents) return false;
    if (p[0].revents) {
      // A cancel, the stop, or only a new request in the queue: looked at above.
      std::uint64_t count;
      (void)!::read(wake_fd, &count, sizeof count);
    }
  }
}

Result<json> StreamableHttpServer::Link::exchange(const std::string& method, const json& params,
                                                  const PendingCall* call,
                                                  const std::shared_ptr<http::CancelToken>& post_cancel) {
  const std::string prefix = method == "initialize"   ? "HTTP init request failed: "
                             : method == "tools/list" ? "HTTP tools/list failed: "
                                                      : "HTTP tool call failed: ";
  {
    // A cancellation still on its way reaches the server before the next request does.
    std::unique_lock lk(mu);
    notices_done.wait_for(lk, kCancelNoticeTimeout, [&] { return notices == 0; });
  }
  const auto deadline = Clock::now() + build_config().mcp_response_timeout;
  const std::uint64_t id = next_id.fetch_add(1);
  const std::string body = rpc_message(id, method, params).dump();
  // A caller that stopped waiting: the server is told, and a late answer is dropped.
  auto give_up = [&](const std::string& reason) {
    if (method != "initialize") tell_cancelled(id, reason);
  };
  auto cancelled = [&] { return call && call->answered(); };
  // A call whose transfer broke off unanswered (a connection reset, an empty reply) may be the
  // first sign that the server went away: it is asked at once rather than at the next idle ping.
  // One cancelled, timed out or answered with an error says nothing of that.
  auto broke_off = [&](const std::string& error) {
    if (method == "tools/call") check_alive(true);
    return fail(prefix + error);
  };
  auto left = [&] {
    return std::max(std::chrono::milliseconds(1), std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
  };
  bool restarted = false;
  for (;;) {
    AnswerReader reader{id, name};
    auto transfer = [&](http::Request req) {
      req.timeout = left();
      std::uint64_t hook = 0;
      if (post_cancel) {
        // The stop ends the call's transfer as its own cancel does.
        req.cancel = post_cancel;
        hook = cancel->on_cancel([post_cancel] { post_cancel->cancel(); });
      }
      req.on_data = [&](std::string_view piece) {
        const bool more = reader.feed(piece);
        for (const json& reply : std::exchange(reader.replies, {})) post_message(reply);
        return more;
      };
      auto resp = http::send(req);
      if (hook) cancel->forget(hook);
      return resp;
    };
    http::Request post = request("POST");
    post.body = body;
    auto resp = transfer(std::move(post));
    if (resp && method == "initialize") {
      if (auto it = resp->headers.find("mcp-session-id"); it != resp->headers.end()) {
        if (!visible_ascii(it->second))
          return fail(prefix + "the session id the server gave holds characters other than visible ASCII");
        std::lock_guard lk(mu);
        session_id = it->second;
      }
    }
    // The server forgot the session: a new one is started and the request sent again, once.
    if (resp && resp->status == 404 && method != "initialize" && !restarted && !reader.answer && !cancelled()) {
      bool had_session = false;
      {
        std::lock_guard lk(mu);
        had_session = !session_id.empty();
      }
      if (had_session) {
        restarted = true;
        {
          std::lock_guard lk(mu);
          session_id.clear();
          version.clear();
        }
        if (Status s = initialize(name); !s)
          return fail(prefix + "the session could not be started again: " + s.error());
        continue;
      }
    }
    // A stream that broke before the answer is taken up again where it stopped.
    for (int round = 0;; ++round) {
      if (cancelled()) {
        give_up("Cancelled by the user");
        return fail(kCallCancelled);
      }
      if (reader.answer) return std::move(*reader.answer);
      if (reader.overflowed) return fail(prefix + "the answer exceeds " + std::to_string(reader.cap) + " bytes");
      if (resp && !resp->success()) return fail(prefix + "returned status " + resp->status_text());
      if (resp && reader.form == AnswerReader::Form::Json) {
        auto message = read_server_message(reader.body, name);
        if (!message) return fail(message.error());
        if (!is_response_to(*message, id)) return fail(prefix + "the answer is not the answer to the request");
        return std::move(*message);
      }
      if (Clock::now() >= deadline || (!resp && Clock::now() + kDeadlineSlack >= deadline)) {
        give_up(response_timeout_text());
        return fail(prefix + response_timeout_text());
      }
      if (!resp && http::unreachable_error(resp.error())) {
        gone();
        return fail(prefix + resp.error());
      }
      if (resp && reader.form == AnswerReader::Form::Events)
        if (auto type = foreign_media_type(*resp))
          return fail(prefix + "the server answered with " + quoted_excerpt(*type) +
                      " instead of JSON or an event stream");
      // Only a stream is resumed.
      if (!resp && reader.form != AnswerReader::Form::Events) return broke_off(resp.error());
      if (reader.form == AnswerReader::Form::Unknown) return fail(prefix + "the server sent no answer");
      if (reader.last_event_id.empty() || round >= kMaxResumes) {
        if (reader.bad_message) return fail(*reader.bad_message);
        if (!resp) return broke_off(resp.error());
        return fail(prefix + "the event stream ended before the answer");
      }
      if (!pause(std::min(reader.retry.value_or(kDefaultRetry), left()), call)) {
        if (cancelled()) continue;
        return fail(prefix + "MCP server stopped");
      }
      http::Request get = request("GET");
      get.headers.emplace_back("Last-Event-ID", reader.last_event_id);
      reader.restart();
      resp = transfer(std::move(get));
    }
  }
}

Status StreamableHttpServer::Link::initialize(const std::string& server_name) {
  json params = initialize_params();
  const std::string offered = kHttpProtocolVersions[0];
  params["protocolVersion"] = offered;
  ORLO_TRY(json init, exchange("initialize", params));
  if (auto err = initialize_error(init)) return fail("HTTP server '" + server_name + "' init failed: " + *err);
  std::string answered;
  if (const json* result = init.contains("result") ? &init["result"] : nullptr; result && result->is_object())
    if (auto v = result->find("protocolVersion"); v != result->end() && v->is_string())
      answered = v->get<std::string>();
  auto spoken = std::find(std::begin(kHttpProtocolVersions), std::end(kHttpProtocolVersions), answered);
  if (spoken == std::end(kHttpProtocolVersions))
    return fail("HTTP server '" + server_name + "' answered protocol version '" + quoted_excerpt(answered) +
                "', but this program offered " + offered + " and speaks only " + versions_spoken());
  {
    std::lock_guard lk(mu);
    version = answered;
  }
  post_message(rpc_message(std::nullopt, "notifications/initialized", json::object()));
  return {};
}

Result<std::shared_ptr<StreamableHttpServer>> StreamableHttpServer::connect(const std::string& url, HttpHeaders headers,
                                                                            const std::string& name) {
  std::shared_ptr<StreamableHttpServer> server(new StreamableHttpServer());
  Link& link = *server->link_;
  // A value that would end its header and start another is never sent.
  for (const auto& [key, value] : headers)
    if (auto problem = configured_header_problem(key, value))
      return fail("HTTP server '" + name + "' was not started: " + *problem);
  link.url = url;
  link.headers = std::move(headers);
  link.name = name;
  if (Status s = link.initialize(name); !s) return std::move(s).take_error();
  ORLO_TRY(json listed, link.exchange("tools/list", json::object()));
  server->tools_ = tools_from_response(listed);
  link.wake_fd = server->queue_->wake_fd();
  // Between calls nothing would show that the server went away: a quiet one is pinged.
  CallQueue::IdleCheck idle{build_config().mcp_liveness_interval, [l = server->link_] { l->check_alive(); }};
  Status working = CallQueue::start(
      server->queue_, "mcp-http",
      [l = server->link_](CallQueue::Job& job) {
        return l->exchange("tools/call", job.params, job.call.get(), job.post_cancel);
      },
      std::move(idle));
  if (!working) return fail("HTTP server '" + name + "' could not start its thread: " + working.error());
  {
    std::lock_guard lk(link.mu);
    link.serving = true;
  }
  return server;
}

void StreamableHttpServer::on_end(std::function<void()> ended) {
  keep_or_run_on_end(link_->mu, link_->ended, link_->on_end, std::move(ended));
}

Result<McpToolResult> StreamableHttpServer::call_tool(std::string_view name, const json& arguments) {
  return wait_for<Result<McpToolResult>>([&](std::function<void(Result<McpToolResult>)> done) {
    call_tool_async(std::string(name), arguments, std::move(done));
  });
}

void StreamableHttpServer::call_tool_async(std::string name, json arguments,
                                           std::function<void(Result<McpToolResult>)> done,
                                           std::shared_ptr<http::CancelToken> cancel) {
  queue_->push(tool_call_params(std::move(name), std::move(arguments)), tool_result_handler(std::move(done)),
               std::move(cancel));
}

std::string StreamableHttpServer::protocol_version() const {
  std::lock_guard lk(link_->mu);
  return link_->version;
}

void StreamableHttpServer::stop() {
  std::lock_guard stopping(stop_mu_);
  Link& link = *link_;
  {
    std::lock_guard lk(link.mu);
    link.stopped = true;
    link.on_end = nullptr;
  }
  link.cancel->cancel();
  queue_->stop();
  if (!lifetime::quitting()) link.end_session(kSessionEndTimeout);
}

void StreamableHttpServer::before_quit(std::chrono::milliseconds bound) { link_->end_session(bound); }

void StreamableHttpServer::Link::end_session(std::chrono::milliseconds bound) {
  std::string session;
  {
    std::lock_guard lk(mu);
    session = std::exchange(session_id, {});
  }
  if (session.empty()) return;
  // The server may free the session at once; an old server answers 405, which is fine.
  http::Request end = request("DELETE");
  end.headers.emplace_back("Mcp-Session-Id", session);
  end.cancel = nullptr;
  end.timeout = bound;
  end.connect_timeout = bound;
  (void)http::send(end);
}

StreamableHttpServer::~StreamableHttpServer() { stop(); }

}  // namespace orlo::mcp

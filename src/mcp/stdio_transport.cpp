#include "mcp/stdio_transport.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "mcp/jsonrpc.hpp"
#include "util/build_config.hpp"
#include "util/child_process.hpp"
#include "util/json_parse.hpp"
#include "util/lifetime.hpp"
#include "util/peer_json_bounds.hpp"
#include "util/utf8.hpp"

namespace orlo::mcp {

using json = nlohmann::json;

namespace {

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

StdioServer::Link::Link(ChildProcess c)
    : wake_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      child(std::move(c)),
      stop_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StdioServer::Link::~Link() {
  for (int fd : {wake_fd, stop_fd})
    if (fd >= 0) ::close(fd);
}

namespace {

void signal_fd(int fd) {
  std::uint64_t one = 1;
  if (fd >= 0) (void)!::write(fd, &one, sizeof one);
}

}  // namespace

void StdioServer::Link::wake() { signal_fd(wake_fd); }

Status StdioServer::Link::send(std::optional<std::uint64_t> id, const std::string& method, json params) {
  std::string line;
  line.reserve(128);
  try {
    line = rpc_message(id, method, std::move(params)).dump();
  } catch (const std::exception& e) {
    return fail("JSON serialize error: " + std::string(e.what()));
  }
  line += '\n';
  // A server that stops reading holds the write no longer than it may take to answer.
  const auto deadline = std::chrono::steady_clock::now() + build_config().mcp_response_timeout;
  if (Status s = child.write_all(line, deadline, stop_fd); !s) {
    if (s.error() == ChildProcess::kTimedOut) return fail(response_timeout_text());
    if (s.error() == ChildProcess::kStopped) return fail("MCP server stopped");
    return fail("Failed to write to MCP server stdin: " + s.error());
  }
  return {};
}

Status StdioServer::Link::reply(const json& answer) {
  const auto deadline = std::chrono::steady_clock::now() + build_config().mcp_response_timeout;
  if (Status s = child.write_all(answer.dump() + "\n", deadline, stop_fd); !s)
    return fail("Failed to write to MCP server stdin: " + s.error());
  return {};
}

Result<json> StdioServer::Link::read_response(std::uint64_t id, const PendingCall* call) {
  auto deadline = std::chrono::steady_clock::now() + build_config().mcp_response_timeout;
  for (;;) {
    auto line = child.read_line(deadline, build_config().http_max_body, wake_fd);
    if (!line && line.error() == ChildProcess::kWoken) {
      // A cancel of this call, a stop, or only a new request in the queue.
      std::uint64_t count;
      (void)!::read(wake_fd, &count, sizeof count);
      if (call && call->answered()) return fail(kCallCancelled);
      std::lock_guard lk(queue_mu);
      if (closed) return fail("MCP server stopped");
      continue;
    }
    if (!line) {
      if (line.error() == "timed out") return fail(response_timeout_text());
      if (child.keeper_lost()) return fail("MCP server stopped");
      // A line refused while it was read: the rest of it is passed over as it comes.
      if (child.line_refused()) return fail(unreadable_message_text(name, line.error()));
      return fail("Failed to read from MCP server stdout: " + line.error());
    }
    if (!*line) return fail("MCP server closed stdout");
    std::string_view text = trim(**line);
    if (text.empty()) continue;
    // Parsed once: the refusal says where it stopped, and the line is quoted after it.
    ORLO_TRY(json message, read_server_message(text, name));
    // Notifications and late answers to earlier requests are not this request's answer; the
    // server's own requests are answered while it works on ours.
    if (is_response_to(message, id)) return message;
    if (auto answer = answer_to_server_request(message))
      if (Status s = reply(*answer); !s) return std::move(s).take_error();
    // A server that writes without end never runs the pipe dry: the deadline is looked at here
    // too, not only when a read waits.
    if (std::chrono::steady_clock::now() >= deadline) return fail(response_timeout_text());
  }
}

std::optional<std::string> StdioServer::Link::serve_between_calls() {
  for (;;) {
    // A server that never stops writing holds up no call, the stop or the quit.
    {
      std::lock_guard lk(queue_mu);
      if (closed || !jobs.empty() || proc::stopping()) return std::nullopt;
    }
    // A deadline already passed: only what the pipe holds now is read.
    auto line = child.read_line(std::chrono::steady_clock::now(), build_config().http_max_body);
    if (!line) {
      if (line.error() == ChildProcess::kTimedOut || line.error() == ChildProcess::kQuitting) return std::nullopt;
      // No call waits whose answer a refused line could fail: it is passed over.
      if (child.line_refused()) continue;
      if (child.keeper_lost()) return "MCP server stopped";
      return "Failed to read from MCP server stdout: " + line.error();
    }
    if (!*line) return "MCP server closed stdout";
    // No call waits whose answer a bad line could fail: it is passed over.
    if (!utf8::valid(**line)) continue;
    std::string_view text = trim(**line);
    if (text.empty()) continue;
    if (auto answer = answer_to_server_request(parse_json_or_discarded(text, peer_json::kToolServer)))
      if (Status s = reply(*answer); !s) return s.error();
  }
}

Result<json> StdioServer::Link::exchange(const std::string& method, json params, const PendingCall* call) {
  std::uint64_t id = next_id.fetch_add(1);
  if (Status s = send(id, method, std::move(params)); !s) return std::move(s).take_error();
  auto answer = read_response(id, call);
  // The server may stop working on a request nobody waits for any more; its answer, should it
  // come, is passed over by the next read.
  if (!answer && method != "initialize") {
    const bool cancelled = call && call->answered();
    if (cancelled || answer.error() == response_timeout_text())
      (void)send(std::nullopt, kCancelledMethod,
                 cancelled_params(id, cancelled ? "Cancelled by the user" : answer.error()));
  }
  return answer;
}

std::string StdioServer::ended_text() {
  std::lock_guard lk(link_->queue_mu);
  return link_->end_reason.value_or("MCP server stopped");
}

void StdioServer::request_async(std::string method, json params, std::function<void(Result<json>)> done,
                                std::shared_ptr<http::CancelToken> cancel) {
  auto call = PendingCall::make(std::move(done), std::move(cancel), [weak = std::weak_ptr<Link>(link_)] {
    if (auto link = weak.lock()) link->wake();
  });
  {
    std::lock_guard lk(link_->queue_mu);
    if (!link_->closed && link_->running) {
      link_->jobs.push_back(Job{std::move(method), std::move(params), std::move(call)});
      link_->wake();
      return;
    }
  }
  call->answer(fail(ended_text()));
}

Result<json> StdioServer::request(const std::string& method, json params) {
  return wait_for<Result<json>>(
      [&](std::function<void(Result<json>)> done) { request_async(method, std::move(params), std::move(done)); });
}

void StdioServer::Link::run_queue() {
  // The keeper's end is watched while the server idles, and by the reads of an exchange: a killed
  // keeper leaves the server running without anyone to end what it starts, so the runner ends it
  // and the server counts as stopped.
  for (;;) {
    std::optional<Job> job;
    {
      std::lock_guard lk(queue_mu);
      // The quit ends the wait as a stop does.
      if (closed || proc::stopping()) break;
      if (!jobs.empty()) {
        job = std::move(jobs.front());
        jobs.pop_front();
      }
    }
    if (job) {
      // A call cancelled while it waited was answered already and is not sent.
      if (!job->call->answered()) {
        auto answer = exchange(job->method, std::move(job->params), job->call.get());
        // A server that can no longer answer (its output ended or was given up, a write failed,
        // its keeper ended) ends here, with the reason the call met.
        std::optional<std::string> reason;
        if (!child.usable()) reason = answer ? std::string("MCP server stopped") : answer.error();
        job->call->answer(std::move(answer));
        if (reason) {
          std::lock_guard lk(queue_mu);
          end_reason = std::move(reason);
          break;
        }
      }
      continue;
    }
    // Between calls the server may write too: its requests (a `ping`) are answered at once,
    // anything else is passed over. Its end shows as the keeper's end (the server exited or was
    // killed, and the keeper ended all it ran, or the keeper itself was killed) or as its output
    // closing.
    if (auto reason = serve_between_calls()) {
      std::lock_guard lk(queue_mu);
      end_reason = std::move(reason);
      break;
    }
    pollfd p[4] = {{wake_fd, POLLIN, 0},
                   {proc::quit_fd(), POLLIN, 0},
                   {child.keeper_fd(), POLLIN, 0},
                   {child.stdout_fd(), POLLIN, 0}};
    if (::poll(p, 4, -1) < 0 && errno != EINTR) break;
    if (p[2].revents) {
      child.end_if_keeper_lost();
      std::lock_guard lk(queue_mu);
      end_reason = "MCP server stopped";
      break;
    }
    // The output (what it holds, or its end) is read by the next round's look.
    if (p[3].revents) continue;
    std::uint64_t count;
    (void)!::read(wake_fd, &count, sizeof count);
  }
  // Requests still queued at the stop are answered, never dropped.
  std::deque<Job> left;
  std::string why;
  {
    std::lock_guard lk(queue_mu);
    closed = true;
    left.swap(jobs);
    why = end_reason.value_or("MCP server stopped");
  }
  for (auto& job : left) job.call->answer(fail(why));
  std::function<void()> ended;
  {
    std::lock_guard lk(queue_mu);
    running = false;
    // Ended by itself, not by a stop or the quit: the owner is told.
    ended_by_itself = end_reason.has_value() && !stopped && !proc::stopping();
    if (ended_by_itself) ended = std::move(on_end);
    finished_cv.notify_all();
  }
  // After `running` is cleared: the owner may stop the server from here.
  if (ended) ended();
}

void StdioServer::on_end(std::function<void()> ended) {
  keep_or_run_on_end(link_->queue_mu, link_->ended_by_itself, link_->on_end, std::move(ended));
}

Result<std::shared_ptr<StdioServer>> StdioServer::connect(ChildProcess child, const std::string& name) {
  // The child is stopped and reaped with the server record when any step fails. The handshake
  // runs here, before the server's queue exists and anyone else can reach it.
  std::shared_ptr<StdioServer> server(new StdioServer(std::move(child)));
  Link& link = *server->link_;
  link.name = name;
  // A line is counted as it arrives: one of millions of tiny values is refused before it is
  // held whole.
  link.child.bound_line_values(peer_json::kToolServer);
  ORLO_TRY(json init, link.exchange("initialize", initialize_params()));
  if (auto err = initialize_error(init)) return fail("MCP server '" + name + "' init failed: " + *err);
  if (Status s = link.send(std::nullopt, "notifications/initialized", json::object()); !s)
    return std::move(s).take_error();
  ORLO_TRY(json listed, link.exchange("tools/list", json::object()));
  server->tools_ = tools_from_response(listed);
  {
    std::lock_guard lk(link.queue_mu);
    link.running = true;
  }
  Status started = lifetime::start_thread("mcp-stdio", [link = server->link_] {
    {
      std::lock_guard lk(link->queue_mu);
      link->thread_id = std::this_thread::get_id();
    }
    link->run_queue();
  });
  if (!started) {
    std::lock_guard lk(link.queue_mu);
    link.running = false;
    return fail("MCP server '" + name + "' could not start its thread: " + started.error());
  }
  return server;
}

Result<McpToolResult> StdioServer::call_tool(std::string_view name, const json& arguments) {
  ORLO_TRY(json response, request("tools/call", tool_call_params(std::string(name), arguments)));
  return tool_result_from_response(response);
}

void StdioServer::call_tool_async(std::string name, json arguments, std::function<void(Result<McpToolResult>)> done,
                                  std::shared_ptr<http::CancelToken> cancel) {
  request_async("tools/call", tool_call_params(std::move(name), std::move(arguments)),
                tool_result_handler(std::move(done)), std::move(cancel));
}

void StdioServer::stop() {
  std::lock_guard stopping(stop_mu_);
  // The stop request ends an exchange in progress (its read meets the end of the stream), so
  // the server's thread need not wait for a slow answer.
  {
    // Before the server is told: its end, seen by its thread, is then not taken for its own.
    std::lock_guard lk(link_->queue_mu);
    link_->stopped = true;
  }
  link_->child.signal_stop();
  signal_fd(link_->stop_fd);
  {
    std::unique_lock lk(link_->queue_mu);
    link_->closed = true;
    link_->wake();
    // Stopped from one of its own answers, the thread ends by itself after that answer.
    if (link_->thread_id != std::this_thread::get_id())
      link_->finished_cv.wait(lk, [&] { return !link_->running; });
  }
  link_->child.kill_and_reap();
}

StdioServer::~StdioServer() { stop(); }

}  // namespace orlo::mcp

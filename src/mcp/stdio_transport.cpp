#include "mcp/stdio_transport.hpp"

#include "mcp/jsonrpc.hpp"
#include "util/build_config.hpp"
#include "util/json_parse.hpp"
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

Status StdioServer::send(std::optional<std::uint64_t> id, const std::string& method, json params) {
  std::string line;
  line.reserve(128);
  try {
    line = rpc_message(id, method, std::move(params)).dump();
  } catch (const std::exception& e) {
    return fail("JSON serialize error: " + std::string(e.what()));
  }
  line += '\n';
  if (Status s = child_.write_all(line); !s) return fail("Failed to write to MCP server stdin: " + s.error());
  return {};
}

Result<json> StdioServer::read_response(std::uint64_t id) {
  auto deadline = std::chrono::steady_clock::now() + build_config().mcp_response_timeout;
  for (;;) {
    auto line = child_.read_line(deadline, build_config().http_max_body);
    if (!line) {
      if (line.error() == "timed out") return fail(response_timeout_text());
      return fail("Failed to read from MCP server stdout: " + line.error());
    }
    if (!*line) return fail("MCP server closed stdout");
    if (!utf8::valid(**line)) return fail("Failed to read from MCP server stdout: stream did not contain valid UTF-8");
    std::string_view text = trim(**line);
    if (text.empty()) continue;
    json message = parse_json_or_discarded(text);
    if (message.is_discarded()) {
      return fail("Invalid JSON from MCP server: " + json_parse_error(text) + " (line: " + quoted_excerpt(text) + ")");
    }
    // Notifications, requests of the server and late answers to earlier requests are not
    // this request's answer.
    if (is_response_to(message, id)) return message;
  }
}

Result<json> StdioServer::exchange(const std::string& method, json params) {
  std::uint64_t id = next_id_.fetch_add(1);
  if (Status s = send(id, method, std::move(params)); !s) return std::move(s).take_error();
  return read_response(id);
}

void StdioServer::request_async(std::string method, json params, std::function<void(Result<json>)> done) {
  {
    std::lock_guard lk(queue_mu_);
    if (!closed_ && exchanger_.joinable()) {
      jobs_.push_back(Job{std::move(method), std::move(params), std::move(done)});
      queue_cv_.notify_one();
      return;
    }
  }
  done(fail("MCP server stopped"));
}

Result<json> StdioServer::request(const std::string& method, json params) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result<json>> out;
  request_async(method, std::move(params), [&](Result<json> r) {
    std::lock_guard lk(mu);
    out.emplace(std::move(r));
    cv.notify_all();
  });
  std::unique_lock lk(mu);
  cv.wait(lk, [&] { return out.has_value(); });
  return std::move(*out);
}

void StdioServer::run_queue() {
  for (;;) {
    Job job;
    {
      std::unique_lock lk(queue_mu_);
      queue_cv_.wait(lk, [&] { return closed_ || !jobs_.empty(); });
      if (closed_) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job.done(exchange(job.method, std::move(job.params)));
  }
  // Requests still queued at the stop are answered, never dropped.
  std::deque<Job> left;
  {
    std::lock_guard lk(queue_mu_);
    left.swap(jobs_);
  }
  for (auto& job : left) job.done(fail("MCP server stopped"));
}

Result<std::shared_ptr<StdioServer>> StdioServer::connect(ChildProcess child, const std::string& name) {
  // The child is killed and reaped with the server record when any step fails. The handshake
  // runs here, before the server's queue exists and anyone else can reach it.
  std::shared_ptr<StdioServer> server(new StdioServer(std::move(child)));
  ORLO_TRY(json init, server->exchange("initialize", initialize_params()));
  if (auto err = initialize_error(init)) return fail("MCP server '" + name + "' init failed: " + *err);
  if (Status s = server->send(std::nullopt, "notifications/initialized", json::object()); !s)
    return std::move(s).take_error();
  ORLO_TRY(json listed, server->exchange("tools/list", json::object()));
  server->tools_ = tools_from_response(listed);
  server->exchanger_ = std::thread([s = server.get()] { s->run_queue(); });
  return server;
}

Result<McpToolResult> StdioServer::call_tool(std::string_view name, const json& arguments) {
  ORLO_TRY(json response, request("tools/call", {{"name", std::string(name)}, {"arguments", arguments}}));
  return tool_result_from_response(response);
}

void StdioServer::call_tool_async(std::string name, json arguments, std::function<void(Result<McpToolResult>)> done) {
  request_async("tools/call", {{"name", std::move(name)}, {"arguments", std::move(arguments)}},
                [done = std::move(done)](Result<json> response) {
                  if (!response)
                    done(std::move(response).take_error());
                  else
                    done(tool_result_from_response(*response));
                });
}

void StdioServer::stop() {
  std::lock_guard stopping(stop_mu_);
  // The kill ends an exchange in progress (its read meets the end of the stream), so the
  // server's thread need not wait for a slow answer.
  child_.signal_kill();
  {
    std::lock_guard lk(queue_mu_);
    closed_ = true;
    queue_cv_.notify_all();
  }
  if (exchanger_.joinable()) {
    if (exchanger_.get_id() != std::this_thread::get_id())
      exchanger_.join();
    else
      exchanger_.detach();  // stopped from one of its own answers: it ends by itself
  }
  child_.kill_and_reap();
}

StdioServer::~StdioServer() { stop(); }

}  // namespace orlo::mcp

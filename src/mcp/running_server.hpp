#pragma once
// What the rest of the program sees of a running tool server: the tools it offered and a way
// to call one. The MCP subsystem implements it once per transport (standard input/output,
// server-sent events, streamable HTTP); McpState holds the running ones by server id.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/http.hpp"
#include "util/result.hpp"

namespace orlo::mcp {

// One tool as a model is offered it.
struct McpTool {
  std::string name;
  std::string description;
  nlohmann::json input_schema;
  bool operator==(const McpTool&) const = default;
};

// One content item of a tool's answer; only text items carry a text. Of an item without one
// (an image, audio, a resource) its data is not kept, only what names it.
struct McpContentItem {
  std::string type;
  std::optional<std::string> text;
  std::optional<std::string> mime_type;
  std::optional<std::uint64_t> size;  // bytes of its data (decoded), or the size it declares
  std::optional<std::string> uri;     // of a resource
};

struct McpToolResult {
  std::vector<McpContentItem> content;
  bool is_error = false;
  // The compact JSON text's size of the answer's `structuredContent`, when it has one.
  std::optional<std::uint64_t> structured_size;
};

struct RunningServer {
  virtual ~RunningServer() = default;
  // The tools in the order of the server's `tools/list` answer; fixed while the server runs.
  virtual const std::vector<McpTool>& tools() const = 0;
  // A `tools/call` exchange. An error answer of the server is a result flagged as an error; a
  // failed exchange is an error text.
  virtual Result<McpToolResult> call_tool(std::string_view name, const nlohmann::json& arguments) = 0;
  // The same exchange, answered through `done` (on any thread) instead of waited for. A
  // transport with a request queue of its own returns at once. A `cancel` (the caller's Stop)
  // answers "Cancelled" at once, tells the server, and the late answer is dropped.
  virtual void call_tool_async(std::string name, nlohmann::json arguments,
                               std::function<void(Result<McpToolResult>)> done,
                               std::shared_ptr<http::CancelToken> cancel = nullptr) {
    (void)cancel;
    done(call_tool(name, arguments));
  }
  // Ends the server: a child process is killed and reaped, an event stream closed. Never
  // fails; a server already ended returns at once.
  virtual void stop() {}
  // What the server must hear while the program can still talk to it, before the quit signal
  // cuts every transfer (a session to end), within `bound`. Most have nothing to say.
  virtual void before_quit(std::chrono::milliseconds bound) { (void)bound; }
  // `ended` is called once, on any thread, when the server ends by itself (a child whose keeper
  // was killed); at once when it already has. The owner may stop the server from it.
  virtual void on_end(std::function<void()> ended) { (void)ended; }
  // Once it ended by itself, why, in the program's words with the peer's behind "(details: …)",
  // when the server told; nothing otherwise.
  virtual std::optional<std::string> end_reason() const { return std::nullopt; }
};

// For a transport's on_end: keeps `ended` in `slot`, which the transport runs when it ends by
// itself, or runs it now when `has_ended` (read under `mu`) says it already has.
inline void keep_or_run_on_end(std::mutex& mu, const bool& has_ended, std::function<void()>& slot,
                               std::function<void()> ended) {
  {
    std::lock_guard lk(mu);
    if (!has_ended) {
      slot = std::move(ended);
      return;
    }
  }
  ended();
}

}  // namespace orlo::mcp

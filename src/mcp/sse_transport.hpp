#pragma once
// A tool server reached over HTTP with server-sent events. The client opens the event stream
// (the configured URL when its path ends in `/sse`, else `<path>/sse`, its query kept after the
// path) and takes the message endpoint
// from its first data line, a URL reference resolved against the stream's address and refused
// on any other origin; every message is then POSTed to that endpoint. A server that answers in the POST's body is read there; a server that answers
// on the event stream (the stream then stays open) is read from the stream by request id; the
// server's own requests on the stream are answered by POST. Calls wait in the server's own
// queue, run in order by a thread of the server, so that no caller's thread waits for the peer.
// Only the answer a call waits for is kept; a message on the stream that cannot be read fails
// the waiting call at once. A stream that ends by itself, a server that no longer takes
// connections, or a message endpoint that no longer knows the session (404 or 410 to a call, or
// to the ping sent after `mcp_liveness_interval` without a call) ends the server.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mcp/call_queue.hpp"
#include "mcp/pending_call.hpp"
#include "mcp/running_server.hpp"
#include "util/http.hpp"

namespace orlo::mcp {

// Where a configured address leads: the event stream (`<path>/sse`, or the address itself when
// its path ends in `/sse`), the message endpoint used when the stream names none
// (`<path>/messages`), each with the address's query and fragment after the joined path, and the
// base (the path without its trailing "/" and "/sse", no query) whose origin messages keep to.
struct SseAddresses {
  std::string stream;
  std::string messages;
  std::string base;
};
SseAddresses sse_addresses(std::string_view url);

class SseServer : public RunningServer {
 public:
  // Opens the event stream of `url`, takes the endpoint and runs the handshake. The error
  // texts name the server by `name`.
  static Result<std::shared_ptr<SseServer>> connect(const std::string& url, const std::string& name);
  ~SseServer() override;

  const std::vector<McpTool>& tools() const override { return tools_; }
  Result<McpToolResult> call_tool(std::string_view name, const nlohmann::json& arguments) override;
  void call_tool_async(std::string name, nlohmann::json arguments, std::function<void(Result<McpToolResult>)> done,
                       std::shared_ptr<http::CancelToken> cancel = nullptr) override;
  void stop() override;
  void on_end(std::function<void()> ended) override;
  std::optional<std::string> end_reason() const override;
  const std::string& endpoint() const { return endpoint_; }

 private:
  SseServer() = default;
  // The texts that an exchange's two failures start with.
  struct Texts {
    const char* send;
    const char* parse;
  };

  // The open event stream, read by a thread of the program (joined at quit) that holds it, so
  // the server may be stopped and dropped from any thread while the stream ends.
  struct Stream {
    void on_line(std::string_view line);
    void end_event();
    void read();
    void post_replies();
    Result<nlohmann::json> exchange(const std::string& method, nlohmann::json params, Texts texts,
                                    const PendingCall* call = nullptr,
                                    const std::shared_ptr<http::CancelToken>& post_cancel = nullptr);
    // Posts a message whose outcome does not matter, within `timeout` (the response time-out when
    // none is given).
    void notify(const nlohmann::json& message, const std::shared_ptr<http::CancelToken>& cancel,
                std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // The server is gone after its start: `on_end` is called once; `reason` says why, when the
    // server said it.
    void gone(std::optional<std::string> reason = std::nullopt);
    // Between calls: a ping that finds the session unknown, or nobody at the address, ends the
    // server.
    void check_alive();
    std::string session_lost_text(const http::Response& answer) const;

    std::string base;        // the configured URL's path without its trailing "/" and "/sse"
    std::string name;        // the server's name, for the texts that say why it ended
    std::string stream_url;  // the event stream's address
    std::string endpoint;  // set before the handshake, then fixed
    std::atomic<std::uint64_t> next_id{1};
    std::shared_ptr<http::CancelToken> cancel = std::make_shared<http::CancelToken>();
    std::mutex mu;
    std::condition_variable cv;
    std::string pending;                              // stream bytes after the last full line
    std::optional<std::string> found;                 // the endpoint the stream announced
    std::string event_data;                           // data lines of the event being read
    bool has_data = false;                            // the event being read has a data line
    std::optional<std::uint64_t> awaited;             // the request whose answer a call waits for
    std::map<std::uint64_t, nlohmann::json> answers;  // its answer, once it arrived on the stream
    std::optional<std::string> fault;                 // why a message for the waiting call cannot be read
    bool started = false;                             // the reading thread runs
    bool done = false;                                // the stream has ended
    bool overflowed = false;                          // a line or event passed the size bound: the stream is given up
    std::thread::id reader;
    Result<http::Response> outcome = http::Response{};
    std::vector<nlohmann::json> replies;  // answers to the server's requests, to be POSTed
    bool stopped = false;                 // stop() was called
    std::function<void()> on_end;         // called once when the stream ends by itself

    bool serving = false;          // the start is complete
    bool ended_by_itself = false;  // the stream ended after the start, not by stop()
    std::optional<std::string> end_reason;  // why it ended, when the server said so
  };

  std::shared_ptr<Stream> stream_ = std::make_shared<Stream>();
  // A cancel wakes an exchange that waits for its answer on the stream.
  std::shared_ptr<CallQueue> queue_ = std::make_shared<CallQueue>([weak = std::weak_ptr<Stream>(stream_)] {
    if (auto s = weak.lock()) {
      std::lock_guard lk(s->mu);
      s->cv.notify_all();
    }
  });
  std::mutex stop_mu_;  // one stop at a time
  std::string endpoint_;
  std::vector<McpTool> tools_;
};

}  // namespace orlo::mcp

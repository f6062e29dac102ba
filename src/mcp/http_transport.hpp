#pragma once
// A tool server reached over streamable HTTP: every message is a POST to the one endpoint, and
// a request's answer comes as a JSON body or on an event stream in the POST's answer. The
// session id the server gives at `initialize` goes with every later message; a 404 to it
// starts a new session. A stream that breaks before the answer is resumed with a GET carrying
// the last event id, after the server's `retry` time. The server's own requests on a stream
// are answered by POST. Calls wait in the server's own queue and one thread of the server runs
// them in order; the stop ends the session with a DELETE. A caller that stops waiting (a Stop,
// the time-out) is told to the server on a thread of its own, so a slow server holds no later
// call for long. The ids the server gives back (session, event) are sent only when they are
// visible ASCII, and a configured header that would break the request is refused at the start.
// A server that no longer takes connections after its start is ended.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mcp/call_queue.hpp"
#include "mcp/pending_call.hpp"
#include "mcp/running_server.hpp"
#include "util/http.hpp"

namespace orlo::mcp {

// The revisions spoken on this transport, newest first: the first is offered, any of them is
// taken when the server answers with it.
inline constexpr const char* kHttpProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26"};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Why a configured header cannot go with this transport's messages: one that could not be sent
// (http::header_problem), or one that the connection or the transport sets itself (its length
// and framing, its host, the media types, the session), whatever its case; nothing when it can.
std::optional<std::string> configured_header_problem(std::string_view name, std::string_view value);

class StreamableHttpServer : public RunningServer {
 public:
  // Runs the handshake with the endpoint `url`, sending `headers` with every message. The
  // error texts name the server by `name`.
  static Result<std::shared_ptr<StreamableHttpServer>> connect(const std::string& url, HttpHeaders headers,
                                                               const std::string& name);
  ~StreamableHttpServer() override;

  const std::vector<McpTool>& tools() const override { return tools_; }
  Result<McpToolResult> call_tool(std::string_view name, const nlohmann::json& arguments) override;
  void call_tool_async(std::string name, nlohmann::json arguments, std::function<void(Result<McpToolResult>)> done,
                       std::shared_ptr<http::CancelToken> cancel = nullptr) override;
  void stop() override;
  // Ends the session (its DELETE) within `bound`; the stop that follows at quit sends nothing.
  void before_quit(std::chrono::milliseconds bound) override;
  void on_end(std::function<void()> ended) override;
  // The revision agreed at the handshake.
  std::string protocol_version() const;

 private:
  // What the server's thread works on; it holds it, so the server may be dropped meanwhile.
  struct Link : std::enable_shared_from_this<Link> {
    // The handshake: `initialize` with version negotiation, then `notifications/initialized`.
    Status initialize(const std::string& name);
    // One request and its answer, within the response time-out.
    Result<nlohmann::json> exchange(const std::string& method, const nlohmann::json& params,
                                    const PendingCall* call = nullptr,
                                    const std::shared_ptr<http::CancelToken>& post_cancel = nullptr);
    // A notification or an answer to the server; its outcome does not matter.
    void post_message(const nlohmann::json& message);
    // `notifications/cancelled` for the request `id`, sent on a thread of its own.
    void tell_cancelled(std::uint64_t id, const std::string& reason);
    // The DELETE of the session, once: the session id is taken, so a later end sends nothing.
    void end_session(std::chrono::milliseconds bound);
    // The server is gone after its start: `on_end` is called once.
    void gone();
    // A `ping`; calls `gone` when nobody is at the address any more. After a call whose transfer
    // broke off (`after_break`), any failure to reach the server counts: an empty reply or a
    // reset as much as a refused connection.
    void check_alive(bool after_break = false);
    http::Request request(const std::string& method) const;
    // Waits `ms` unless the call is cancelled, the server stopped or the program quits first.
    bool pause(std::chrono::milliseconds ms, const PendingCall* call);
    bool stopped_now();

    std::string url;
    std::string name;
    HttpHeaders headers;
    std::shared_ptr<http::CancelToken> cancel = std::make_shared<http::CancelToken>();
    std::atomic<std::uint64_t> next_id{1};

    mutable std::mutex mu;
    std::string session_id;  // guarded by mu
    std::string version;     // guarded by mu; empty until the handshake is done
    bool stopped = false;    // guarded by mu
    bool serving = false;    // guarded by mu; the start is complete
    bool ended = false;      // guarded by mu; gone by itself
    std::function<void()> on_end;  // guarded by mu
    int notices = 0;         // guarded by mu; cancellations being sent
    std::condition_variable notices_done;
    int wake_fd = -1;        // the call queue's: readable after a cancel or the stop
  };

  StreamableHttpServer() = default;

  std::shared_ptr<Link> link_ = std::make_shared<Link>();
  std::shared_ptr<CallQueue> queue_ = std::make_shared<CallQueue>();
  std::mutex stop_mu_;  // one stop at a time
  std::vector<McpTool> tools_;
};

}  // namespace orlo::mcp

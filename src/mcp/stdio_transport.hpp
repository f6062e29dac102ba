#pragma once
// A tool server that is a child process: one line of compact JSON per message on its
// standard input and output. Answers are matched to their request by id; notifications and
// answers to earlier requests that timed out or were cancelled are passed over, requests of the
// server answered, between calls too.
// Requests wait in the server's own queue and one thread of the server (owned by the program,
// joined at quit) runs the exchanges in order, so no caller holds a lock across the child's
// answer.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mcp/pending_call.hpp"
#include "mcp/process.hpp"
#include "mcp/running_server.hpp"

namespace orlo::mcp {

class StdioServer : public RunningServer {
 public:
  // Runs the handshake (`initialize`, `notifications/initialized`, `tools/list`) with a
  // freshly spawned child. On failure the child is killed and reaped; the error texts name
  // the server by `name`.
  static Result<std::shared_ptr<StdioServer>> connect(ChildProcess child, const std::string& name);

  const std::vector<McpTool>& tools() const override { return tools_; }
  Result<McpToolResult> call_tool(std::string_view name, const nlohmann::json& arguments) override;
  void call_tool_async(std::string name, nlohmann::json arguments, std::function<void(Result<McpToolResult>)> done,
                       std::shared_ptr<http::CancelToken> cancel = nullptr) override;
  void stop() override;
  void on_end(std::function<void()> ended) override;
  ~StdioServer() override;
  pid_t pid() const { return link_->child.pid(); }

  // One request and its answer, waited for. Calls on one server are taken in order.
  Result<nlohmann::json> request(const std::string& method, nlohmann::json params);
  // The same, answered through `done` on the server's thread, or at once on `cancel`'s.
  void request_async(std::string method, nlohmann::json params, std::function<void(Result<nlohmann::json>)> done,
                     std::shared_ptr<http::CancelToken> cancel = nullptr);

 private:
  struct Job {
    std::string method;
    nlohmann::json params;
    std::shared_ptr<PendingCall> call;
  };
  // What the server's thread works on. The thread holds it, so the server may be stopped and
  // dropped from one of its own answers while the thread finishes.
  struct Link {
    explicit Link(ChildProcess c);
    ~Link();
    Status send(std::optional<std::uint64_t> id, const std::string& method, nlohmann::json params);
    Result<nlohmann::json> read_response(std::uint64_t id, const PendingCall* call);
    Status reply(const nlohmann::json& answer);
    // Reads what the server wrote while no call waits and answers its requests; why the server
    // can no longer answer, once it cannot.
    std::optional<std::string> serve_between_calls();
    Result<nlohmann::json> exchange(const std::string& method, nlohmann::json params,
                                    const PendingCall* call = nullptr);
    void run_queue();
    void wake();

    std::mutex queue_mu;
    std::condition_variable finished_cv;
    std::deque<Job> jobs;            // guarded by queue_mu
    bool closed = false;             // guarded by queue_mu
    bool running = false;            // the thread works; guarded by queue_mu
    std::thread::id thread_id;       // guarded by queue_mu
    bool stopped = false;            // stop() was called; guarded by queue_mu
    // Why the server can no longer answer, once it has ended by itself; guarded by queue_mu.
    std::optional<std::string> end_reason;
    bool ended_by_itself = false;    // ended, not stopped; guarded by queue_mu
    std::function<void()> on_end;    // guarded by queue_mu
    int wake_fd = -1;                // counts queue changes and cancels for the thread's waits
    ChildProcess child;
    std::string name;  // the server's, for the texts that say what it sent
    std::atomic<std::uint64_t> next_id{1};
    int stop_fd = -1;  // readable once stop() is called: ends a write that waits
  };
  // What a request met after the server ended: the reason it ended by itself, if it did.
  std::string ended_text();
  explicit StdioServer(ChildProcess child) : link_(std::make_shared<Link>(std::move(child))) {}

  std::shared_ptr<Link> link_;
  std::mutex stop_mu_;  // one stop at a time
  std::vector<McpTool> tools_;
};

}  // namespace orlo::mcp

#pragma once
// A tool server that is a child process: one line of compact JSON per message on its
// standard input and output. Answers are matched to their request by id; notifications,
// requests of the server and answers to earlier requests that timed out are passed over.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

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
  void stop() override;
  pid_t pid() const { return child_.pid(); }

  // One request and its answer. Calls on one server are taken one at a time.
  Result<nlohmann::json> request(const std::string& method, nlohmann::json params);

 private:
  explicit StdioServer(ChildProcess child) : child_(std::move(child)) {}
  Status send(std::optional<std::uint64_t> id, const std::string& method, nlohmann::json params);
  Result<nlohmann::json> read_response(std::uint64_t id);

  std::mutex exchange_mu_;  // one exchange at a time on the pipes
  ChildProcess child_;
  std::atomic<std::uint64_t> next_id_{1};
  std::vector<McpTool> tools_;
};

}  // namespace orlo::mcp

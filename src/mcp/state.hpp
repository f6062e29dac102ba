#pragma once
// The running tool servers by server id.
#include <map>
#include <memory>
#include <string>

#include "util/async_mutex.hpp"

namespace orlo::mcp {

struct RunningServer;  // a server's transport and the tools it reported

struct McpState {
  AsyncMutex<std::map<std::string, std::shared_ptr<RunningServer>>> servers;
};

}  // namespace orlo::mcp

// orlo-mcp-client URL: starts the tool server at URL over streamable HTTP with the program's own
// client, lists its tools, calls each of them (`add_numbers` with 2 and 3, any other without
// arguments) and stops the server, ending its session. Prints each step; exits 0 when every
// step was answered, 1 otherwise, 2 on a wrong command line.
#include <chrono>
#include <iostream>

#include "mcp/config.hpp"
#include "mcp/start.hpp"
#include "util/lifetime.hpp"

int main(int argc, char** argv) {
  using namespace orlo;
  if (argc < 2) {
    std::cerr << "usage: orlo-mcp-client URL\n";
    return 2;
  }
  mcp::McpServerConfig config;
  config.id = "conformance";
  config.name = "conformance";
  config.transport = "http";
  config.url = argv[argc - 1];
  int rc = 0;
  {
    auto started = mcp::start_mcp_server(config, {});
    if (!started) {
      std::cerr << started.error() << "\n";
      rc = 1;
    } else {
      auto& server = **started;
      std::cout << server.tools().size() << " tools\n";
      for (const auto& tool : server.tools()) {
        nlohmann::json args = nlohmann::json::object();
        if (tool.name == "add_numbers") args = {{"a", 2}, {"b", 3}};
        auto result = server.call_tool(tool.name, args);
        if (!result) {
          std::cerr << tool.name << ": " << result.error() << "\n";
          rc = 1;
          continue;
        }
        std::cout << tool.name << (result->is_error ? " (error):" : ":");
        for (const auto& item : result->content) std::cout << " " << item.text.value_or("[" + item.type + "]");
        std::cout << "\n";
      }
      server.stop();
    }
  }
  lifetime::begin_quit();
  (void)lifetime::join_threads(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  return rc;
}

#pragma once
// The loopback host: the page's calls and the events over HTTP + WebSocket on 127.0.0.1.
// (The window host lives in the window module, shell/window_module.hpp.)
#include <string>

#include "util/result.hpp"

namespace orlo::shell {

class App;

// Starts the loopback host on 127.0.0.1:port (0: a free port) and returns the page address
// with the per-launch token: "http://127.0.0.1:<port>/?token=<token>".
Result<std::string> start_loopback_host(App& app, int port);

}  // namespace orlo::shell

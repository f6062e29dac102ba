#pragma once
// The loopback host: the page's calls and the events over HTTP + WebSocket on 127.0.0.1.
// (The window host lives in the window module, shell/window_module.hpp.)
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "util/result.hpp"

namespace orlo::shell {

class App;

// A POST route beside /ipc/, added only by the test entry point (orlo-desktop-testhost): it
// takes the request's JSON body and answers a JSON value, or an error text (400). The shipped
// executable has none.
using LoopbackRoute = std::function<Result<nlohmann::json>(nlohmann::json body)>;
using LoopbackRoutes = std::map<std::string, LoopbackRoute, std::less<>>;

// Starts the loopback host on 127.0.0.1:port (0: a free port) and returns the page address
// with the per-launch token: "http://127.0.0.1:<port>/?token=<token>".
Result<std::string> start_loopback_host(App& app, int port, LoopbackRoutes routes = {});
// Stops the loopback host (if one runs) and joins its threads.
void stop_loopback_host();

}  // namespace orlo::shell

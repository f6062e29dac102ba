#pragma once
// The two hosts that carry the page's calls and the events: the GTK/WebKit window and the
// loopback HTTP + WebSocket host. Both run their callbacks into App::ipc.
#include <string>

#include "util/result.hpp"

namespace orlo::shell {

class App;

// Opens the window "main" of the context; must run on the main thread after gtk_init.
Status start_window_host(App& app);

// Starts the loopback host on 127.0.0.1:port (0: a free port) and returns the page address
// with the per-launch token: "http://127.0.0.1:<port>/?token=<token>".
Result<std::string> start_loopback_host(App& app, int port);

}  // namespace orlo::shell

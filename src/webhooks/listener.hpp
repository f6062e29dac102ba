#pragma once
// The local incoming-webhook listener on 127.0.0.1: start, stop and status, the accept loop
// and the socket work of each connection (one request, one answer, then closed).
#include <cstdint>
#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::webhooks {

// Binds 127.0.0.1:`port` and starts accepting. The running check, the bind and the new state
// happen under one hold of the status lock, so two starts cannot both succeed.
Status start_listener(shell::App& app, std::uint16_t port);

// Signals the accept loop to end; the loop clears the state when it has.
void stop_listener(shell::App& app);

// {"port": the bound port while running, else 0, "running": …}
nlohmann::json listener_status(shell::App& app);

}  // namespace orlo::webhooks

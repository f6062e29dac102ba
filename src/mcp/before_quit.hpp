#pragma once
// What the running tool servers are told at quit while the program can still talk to them,
// before the quit signal cuts every transfer: a Streamable HTTP session's end.
#include <chrono>

namespace orlo::shell {
class App;
}

namespace orlo::mcp {

// Tells every running server at once and waits for them at most `bound`; what is still being
// said then is cut by the quit signal that follows.
void tell_servers_before_quit(shell::App& app, std::chrono::milliseconds bound);

}  // namespace orlo::mcp

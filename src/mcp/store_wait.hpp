#pragma once
// Tool servers whose stored credentials were not known at their start (the credential store not
// read yet: a keyring locked, not running yet or not answering) wait; they start as soon as the
// store has been read.
namespace orlo::shell {
class App;
}

namespace orlo::mcp {

// From now on, each reading of the credential store that completes while a server waits runs a
// synchronisation, on a thread of its own.
void start_waiting_servers_once_the_store_is_read(shell::App& app);

// What a completed reading does, at once: for a wait recorded after the store was read by a start
// that read its settings before, which the reading's own look may have come too early to see.
void start_waiting_servers_now(shell::App& app);

}  // namespace orlo::mcp

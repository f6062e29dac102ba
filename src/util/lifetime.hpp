#pragma once
// The program's life: the threads it owns besides the run time's workers, and the quit signal
// that every long wait (child processes, HTTP transfers, approvals) looks at. At quit the
// signal is set first, then the owned threads are joined with a deadline.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "util/result.hpp"

namespace orlo::lifetime {

bool quitting();
// Sets the quit signal (once) and stops every child process run in progress.
void begin_quit();
// Calls `fn` once, on the thread that begins the quit, just after the signal is set (at once
// when it is set already): for a thread that sleeps on a wait of its own, so that the quit wakes
// it without the thread looking at the signal again and again. `fn` must not block.
void on_quit(std::function<void()> fn);

// At most this many owned threads run at once.
inline constexpr std::size_t kMaxOwnedThreads = 256;

// Starts `fn` on a thread owned by the program, joined at quit. Error: when the program is
// quitting, `kMaxOwnedThreads` are running, or the thread cannot be made.
Status start_thread(std::string name, std::function<void()> fn);
std::size_t running_threads();

// Waits `pause` on an owned thread, or less when the program starts quitting; false then.
bool pause_unless_quitting(std::chrono::milliseconds pause);

// Waits until every owned thread has ended or `deadline` has passed, joining those that
// ended; answers how many are still running.
std::size_t join_threads(std::chrono::steady_clock::time_point deadline);

}  // namespace orlo::lifetime

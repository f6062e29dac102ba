#pragma once
// What the runner and its keeper (util/keeper_main.cpp) both do when they start a process:
// the signal state the child starts with, and the lookup of its program. Header-only, so the
// keeper, a program of its own, needs nothing else of the library.
#include <signal.h>
#include <spawn.h>

#include <string>

namespace orlo::proc {

// The child starts with the signals we ignore or block (SIGPIPE among them) back at their
// defaults and none blocked.
inline void reset_signals(posix_spawnattr_t& attr) {
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
}

// Initialises `attr` for a child with the signals reset as above, in the process group `group`
// (0: a new one it leads). The caller destroys it.
inline void init_child(posix_spawnattr_t& attr, pid_t group) {
  posix_spawnattr_init(&attr);
  reset_signals(attr);
  posix_spawnattr_setpgroup(&attr, group);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}
inline void init_group_leader(posix_spawnattr_t& attr) { init_child(attr, 0); }

// A name holding "/" is used as it is; a bare one is looked up on PATH.
inline int spawn(pid_t& pid, const std::string& program, char* const* argv, char* const* envp,
                 posix_spawn_file_actions_t* actions, posix_spawnattr_t* attr) {
  return program.find('/') == std::string::npos ? ::posix_spawnp(&pid, program.c_str(), actions, attr, argv, envp)
                                                : ::posix_spawn(&pid, program.c_str(), actions, attr, argv, envp);
}

// The keeper's first argument; its standard streams are the command's, and the watch descriptor
// is the read end of a pipe whose write end only the program holds: it closes when the program
// ends, however it ends. The keeper gets no other descriptor and gives its command only 0, 1
// and 2.
//
// The status descriptor carries an int once the command has started (0) or could not be
// started (the errno), and kKeeperFinished just before a keeper that ended all it ran exits
// (kKeeperStoppedItself minus the signal when it ended them because every process of the
// command's group had been stopped by a stop signal, as `kill -STOP 0` does). A
// keeper that closes it without that last word was killed: what it ran is left running in the
// command's process group (whose id is the keeper's pid), which the runner then ends itself.
inline constexpr const char* kKeeperFlag = "--orlo-child-keeper";
inline constexpr int kKeeperStatusFd = 3;
inline constexpr int kKeeperWatchFd = 4;
inline constexpr int kKeeperFinished = -1;
inline constexpr int kKeeperStoppedItself = -1000;

}  // namespace orlo::proc

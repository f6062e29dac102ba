// orlo-keeper: a small program the runner (util/child_process.cpp) puts between itself and a
// contained command. It is a subreaper, so whatever the command starts stays below it even
// after leaving the command's process group; when the command ends, the keeper is asked to
// stop, or the program ends, it ends all of that (TERM and CONT, the grace time, then KILL) and
// exits as the command did. A command whose whole group is stopped (`kill -STOP 0`, or TSTP,
// TTIN, TTOU with no terminal to take it back) would wait for good: the keeper kills it and
// says which signal stopped it. It needs nothing of the program, so it starts in a few milliseconds
// and finishes its work even when the program has already ended.
//
// The command runs in the process group whose id is the keeper's own pid (the runner starts the
// keeper to lead it), and the keeper moves to a group of its own before the command starts: what
// the command sends or does to its own group (`kill 0`, `kill -STOP 0`, `kill -KILL 0`) never
// reaches the keeper. The runner reaps the keeper only after it is done with the command's
// group, so the group's id cannot pass to another process while the runner may signal it, and a
// keeper that is killed leaves the command where the runner ends it.
//
// The program's end is seen on the watch descriptor (kKeeperWatchFd): the read end of a pipe
// whose write end only the program holds, close-on-exec. It closes when the program dies in
// any way, a SIGKILL included, and when a restart replaces its image. (The parent-death signal
// is no use here: it follows the thread that started the keeper, and the runner starts
// keepers from worker threads that end while the program lives on.) The command gets only the
// keeper's standard streams, never the status or watch descriptor.
//
// usage: orlo-keeper --orlo-child-keeper GRACE_MS PROGRAM [ARGS...]
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>

#include "util/proc_stat.hpp"
#include "util/spawn_attrs.hpp"

extern char** environ;

namespace {

using namespace orlo::proc;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Parent ids of every process, from /proc.
std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  for_each_process([&](const ProcStat& p) {
    out[p.pid] = p.ppid;
    return true;
  });
  return out;
}

// Sends `sigs`, in order, to the command's group and to every process below the keeper; the
// caller repeats KILL until nothing is left.
void signal_tree(std::initializer_list<int> sigs) {
  const pid_t self = ::getpid();
  for (int sig : sigs) ::kill(-self, sig);
  auto parent = parents();
  for (const auto& [pid, ppid] : parent) {
    if (pid == self) continue;
    for (pid_t up = ppid; up > 1;) {
      if (up == self) {
        for (int sig : sigs) ::kill(pid, sig);
        break;
      }
      auto it = parent.find(up);
      if (it == parent.end()) break;
      up = it->second;
    }
  }
}

// A child that exits at once, waited for but not reaped: it stays a member of its group (a
// zombie is one) until the keeper reaps it, and holds nothing meanwhile. With `own_group`, it
// first makes a group of its own. -1 when it could not be made.
pid_t exited_member(bool own_group) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (own_group) ::setpgid(0, 0);
    ::_exit(0);
  }
  siginfo_t info{};
  if (pid < 0) return -1;
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  return pid;
}

// Whether every process of the group `pgid` that has not ended is stopped (and there is one).
bool group_all_stopped(pid_t pgid) {
  bool any = false, all = true;
  for_each_process([&](const ProcStat& p) {
    if (p.pgrp != pgid || p.state == 'Z') return true;
    any = true;
    all = p.state == 'T';
    return all;
  });
  return any && all;
}

// How often a stopped command's group is looked at until all of it is stopped.
constexpr milliseconds kStoppedTick{100};

// Reports a failure to start the command and ends.
[[noreturn]] void fail_start(int err) {
  (void)!::write(kKeeperStatusFd, &err, sizeof err);
  ::_exit(127);
}

// All it ran has ended: the runner is told so (and the signal that stopped the command's group,
// when that is why), and the keeper ends as the command did.
[[noreturn]] void exit_as(int status, int stopped_by) {
  const int finished = stopped_by ? kKeeperStoppedItself - stopped_by : kKeeperFinished;
  (void)!::write(kKeeperStatusFd, &finished, sizeof finished);
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::strcmp(argv[1], kKeeperFlag) != 0) {
    std::fprintf(stderr, "orlo-keeper is started by ORLO Desktop, not by hand\n");
    return 2;
  }
  ::fcntl(kKeeperStatusFd, F_SETFD, FD_CLOEXEC);
  ::fcntl(kKeeperWatchFd, F_SETFD, FD_CLOEXEC);
  const milliseconds grace(std::strtoll(argv[2], nullptr, 10));
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  sigset_t all, watched;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, nullptr);
  sigemptyset(&watched);
  for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&watched, s);
  const int sfd = ::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);

  // The group the command runs in has the keeper's id: the runner starts the keeper to lead it,
  // and one started by hand makes it (a signal to the group must not reach whoever started it).
  const pid_t group = ::getpid();
  if (::getpgrp() != group && ::setpgid(0, 0) != 0) fail_start(errno);
  // The keeper leaves that group before the command starts, for a group of its own (that of a
  // child that has exited), while another exited child keeps the command's group open to join.
  const pid_t holder = exited_member(false);
  const pid_t own = exited_member(true);
  if (holder < 0 || own < 0) fail_start(errno);
  if (::setpgid(0, own) != 0) fail_start(errno);
  ::waitpid(own, nullptr, 0);
  // In the command's group, with no signal held.
  posix_spawnattr_t attr;
  init_child(attr, group);
  // The command gets the standard streams alone.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  pid_t command = -1;
  const std::string program = argv[3];
  int rc = spawn(command, program, argv + 3, environ, &actions, &attr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::waitpid(holder, nullptr, 0);
  if (rc != 0) fail_start(rc);
  (void)!::write(kKeeperStatusFd, &rc, sizeof rc);
  // The pipes close when the command's own copies do, not ours.
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
  ::close(null);

  int command_status = 0;
  int command_stop = 0;  // the signal that stopped the command, while it is stopped
  int stopped_by = 0;    // the signal that stopped the whole group, once that ended it
  bool ending = false;
  auto end_by = Clock::now();
  auto begin_ending = [&] {
    if (ending) return;
    ending = true;
    end_by = Clock::now() + grace;
    // A stopped process takes its TERM only once it runs again.
    signal_tree({SIGTERM, SIGCONT});
  };
  for (;;) {
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(-1, &status, WNOHANG | WUNTRACED | WCONTINUED)) > 0) {
      if (r != command) continue;
      if (WIFSTOPPED(status)) {
        command_stop = WSTOPSIG(status);
      } else if (WIFCONTINUED(status)) {
        command_stop = 0;
      } else {
        command_status = status;
        command_stop = 0;
        begin_ending();
      }
    }
    if (r < 0 && errno == ECHILD) exit_as(command_status, stopped_by);
    int wait_ms = -1;
    if (!ending && command_stop) {
      // Nothing in the group is left to run it again. Woken with TERM, a command that ignores it
      // would go on where it stopped: all of it is killed at once.
      if (group_all_stopped(group)) {
        stopped_by = command_stop;
        signal_tree({SIGKILL});
        begin_ending();
      } else {
        wait_ms = static_cast<int>(kStoppedTick.count());
      }
    }
    if (ending) {
      auto left = std::chrono::duration_cast<milliseconds>(end_by - Clock::now()).count();
      if (left <= 0) break;
      wait_ms = static_cast<int>(left);
    }
    // Once ending, the watch is no longer looked at: a closed pipe stays readable.
    pollfd p[2] = {{sfd, POLLIN, 0}, {ending ? -1 : kKeeperWatchFd, POLLIN, 0}};
    if (::poll(p, 2, wait_ms) < 0 && errno != EINTR) break;
    signalfd_siginfo info;
    // What the command sends to its own group never comes here: any stop signal is from outside.
    while (::read(sfd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
      if (info.ssi_signo != SIGCHLD) begin_ending();
    // Nothing is ever written to the pipe: any event on it (its end, or a descriptor that was
    // never given) means there is no program to keep running for.
    if (p[1].revents) begin_ending();
  }
  // The grace time is over: KILL until nothing is left below the keeper.
  for (;;) {
    signal_tree({SIGKILL});
    int status = 0;
    pid_t r = ::waitpid(-1, &status, 0);
    if (r == command) command_status = status;
    if (r < 0 && errno == ECHILD) break;
  }
  exit_as(command_status, stopped_by);
}

// run(): one child from its start to its reaped end, both outputs read together.
#include "util/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/child_start.hpp"

namespace orlo::proc {

using namespace detail;

Result<Output> run(const Command& cmd) {
  if (stopping()) return fail("the program is quitting");
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  Fd out_r(p[0]), out_w(p[1]);
  if (::pipe2(p, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  Fd err_r(p[0]), err_w(p[1]);

  auto started = start_child(cmd, -1, out_w.fd, err_w.fd);
  if (!started) return std::move(started).take_error();
  Fd keeper_status(started->status_fd);
  out_w.close();
  err_w.close();
  Fd pidfd(pidfd_of(started->pid));
  Lead lead{started->pid, pidfd.fd, keeper_status.fd, cmd.term_grace};
  const pid_t pid = lead.pid;

  // Whatever ends this function, a throwing callback included, stops and reaps the child.
  struct Guard {
    Lead& lead;
    bool reaped = false;
    ~Guard() {
      if (!reaped) stop_and_reap(lead);
    }
  } guard{lead};

  Output result;
  const auto start = Clock::now();
  const auto deadline = start + cmd.timeout;
  auto last_data = start;
  std::vector<char> buf(std::max<std::size_t>(cmd.read_size, 1));
  bool ended = false;
  bool stop = false;
  // Once a killed keeper's group is ended, what still holds the outputs left the group: out of
  // reach, so they are read only for the grace time more.
  auto lost_until = Clock::time_point::max();

  auto finish_early = [&](Ending why) {
    result.ending = why;
    stop = true;
  };

  if (lead.contained()) {
    // A keeper killed before its word is seen ending in the loop below.
    const StartWord word = await_start(lead.status_fd, deadline, cmd.cancel.get());
    if (word.what == StartWord::Failed) {
      guard.reaped = true;
      lead.keeper_checked = true;  // it ends by itself, with nothing started
      stop_and_reap(lead);
      return fail(std::strerror(word.err));
    }
    if (word.what == StartWord::TimedOut) finish_early(Ending::TimedOut);
    if (word.what == StartWord::Cancelled) finish_early(Ending::Cancelled);
  }

  while (!stop && !(ended && out_r.fd < 0 && err_r.fd < 0)) {
    if (cmd.cancel && cmd.cancel->cancelled()) {
      finish_early(Ending::Cancelled);
      break;
    }
    auto now = Clock::now();
    auto until = std::min(deadline, lost_until);
    if (cmd.idle_timeout.count() > 0) until = std::min(until, last_data + cmd.idle_timeout);
    auto left = std::chrono::duration_cast<milliseconds>(until - now);
    if (left.count() <= 0) {
      if (until == lost_until) break;
      result.went_idle = until < deadline;
      finish_early(Ending::TimedOut);
      break;
    }
    if (cmd.cancel) left = std::min(left, kCancelTick);
    if (pidfd.fd < 0 && !ended) left = std::min(left, milliseconds(20));

    pollfd fds[4] = {
        {out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}, {ended ? -1 : pidfd.fd, POLLIN, 0}, {stop_fd(), POLLIN, 0}};
    int n = ::poll(fds, 4, static_cast<int>(std::max<long long>(left.count(), 1)));
    if (n < 0) {
      if (errno == EINTR) continue;
      result.failure = std::strerror(errno);
      finish_early(Ending::ReadFailed);
      break;
    }
    if (fds[3].revents || stopping()) {
      finish_early(Ending::Cancelled);
      break;
    }
    for (int i = 0; i < 2 && !stop; ++i) {
      Fd& fd = i == 0 ? out_r : err_r;
      if (fd.fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fd.fd, buf.data(), buf.size());
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got < 0) {
        result.failure = std::strerror(errno);
        finish_early(Ending::ReadFailed);
        break;
      }
      if (got == 0) {
        fd.close();
        continue;
      }
      last_data = Clock::now();
      std::string_view piece(buf.data(), static_cast<std::size_t>(got));
      if (i == 0 && cmd.on_stdout) {
        result.out_total += piece.size();
        if (!cmd.on_stdout(piece)) finish_early(Ending::OutputCap);
        continue;
      }
      std::string& kept = i == 0 ? result.out : result.err;
      std::size_t& total = i == 0 ? result.out_total : result.err_total;
      const std::size_t cap = i == 0 ? cmd.out_cap : cmd.err_cap;
      total += piece.size();
      if (kept.size() < cap) kept.append(piece.substr(0, cap - kept.size()));
      if (total > cap && cmd.stop_at_cap) finish_early(Ending::OutputCap);
    }
    if (!ended && (fds[2].revents || pidfd.fd < 0)) {
      ended = has_ended(pid);
      if (ended && end_if_lost(lead)) {
        result.keeper_lost = true;
        lost_until = Clock::now() + cmd.term_grace;
      }
    }
  }

  guard.reaped = true;
  if (stop) {
    // The whole group: a child's own children must not outlive the run, nor hold its pipes.
    stop_and_reap(lead);
    result.exit_code = -1;
    return result;
  }
  // What the child left running in its group ends with it, while its id still holds the group.
  ::kill(-pid, SIGKILL);
  const int status = reap(pid);
  result.ending = Ending::Exited;
  result.stop_signal = lead.stopped_by;
  // A keeper ends as its command did; one that was killed tells nothing of the command.
  if (WIFEXITED(status))
    result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status) && !result.keeper_lost)
    result.signal = WTERMSIG(status);
  return result;
}

}  // namespace orlo::proc

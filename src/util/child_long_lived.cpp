// Long-lived children spoken to over pipes (tool servers), detached starts, and the quit that
// ends what is still running.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "util/child_process.hpp"
#include "util/child_start.hpp"

extern char** environ;

namespace orlo::proc {

using namespace detail;

namespace {

// Detached children not yet reaped.
std::mutex g_detached_mu;
std::vector<pid_t> g_detached;

void reap_ended_detached() {
  std::lock_guard lk(g_detached_mu);
  std::erase_if(g_detached, [](pid_t pid) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

// Keepers of long-lived children, told to stop at quit. The owner forgets a keeper before
// reaping it, so no other process (or its group) is ever signalled.
struct LongLived {
  pid_t keeper;
  milliseconds grace;
};
std::mutex g_long_lived_mu;
std::vector<LongLived> g_long_lived;

void adopt_keeper(pid_t keeper, milliseconds grace) {
  std::lock_guard lk(g_long_lived_mu);
  g_long_lived.push_back({keeper, grace});
  // Adopted after the quit began: it goes at once.
  if (stopping()) ask_keeper_to_stop(keeper);
}

void forget_keeper(pid_t keeper) {
  std::lock_guard lk(g_long_lived_mu);
  std::erase_if(g_long_lived, [&](const LongLived& l) { return l.keeper == keeper; });
}

}  // namespace

void stop_all() {
  raise_quit();
  {
    // A keeper ends all its command started, on its own, even after this program has ended.
    std::lock_guard lk(g_long_lived_mu);
    for (const auto& l : g_long_lived) ask_keeper_to_stop(l.keeper);
  }
  reap_ended_detached();
}

void reap_long_lived(Clock::time_point deadline) {
  std::vector<LongLived> keepers;
  {
    std::lock_guard lk(g_long_lived_mu);
    keepers.swap(g_long_lived);
  }
  milliseconds grace{0};
  for (const auto& l : keepers) {
    auto left = std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
    Fd pidfd(pidfd_of(l.keeper));
    if (!wait_ended(l.keeper, pidfd.fd, left)) ::kill(l.keeper, SIGKILL);
    grace = std::max(grace, l.grace);
  }
  // What a killed keeper left of its command's group gets TERM and the grace time too, within
  // the deadline; then every group is killed before its keeper is reaped.
  for (const auto& l : keepers) {
    ::kill(-l.keeper, SIGTERM);
    ::kill(-l.keeper, SIGCONT);
  }
  const auto until = std::min(deadline, Clock::now() + grace);
  auto any_left = [&] {
    return std::any_of(keepers.begin(), keepers.end(), [](const LongLived& l) { return group_has_members(l.keeper); });
  };
  while (Clock::now() < until && any_left()) ::usleep(10'000);
  for (const auto& l : keepers) {
    ::kill(-l.keeper, SIGKILL);
    reap(l.keeper);
  }
}

namespace {

Lead lead_of(pid_t pid, int pidfd, int status_fd, milliseconds grace, bool checked) {
  Lead lead{pid, pidfd, status_fd, grace};
  lead.keeper_checked = checked;
  return lead;
}

}  // namespace

Result<Child> Child::start(const Command& cmd) {
  if (stopping()) return fail("the program is quitting");
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  Fd in_r(p[0]), in_w(p[1]);
  if (::pipe2(p, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  Fd out_r(p[0]), out_w(p[1]);
  Command contained = cmd;
  contained.contain = true;
  auto started = start_child(contained, in_r.fd, out_w.fd, -1);
  if (!started) return std::move(started).take_error();
  // Until it is adopted below, a child that fails is stopped and reaped here.
  Child child;
  child.pid_ = started->pid;
  child.status_fd_ = started->status_fd;
  child.pidfd_ = pidfd_of(child.pid_);
  child.in_fd_ = std::exchange(in_w.fd, -1);
  // Only our end: the child's reads still block.
  ::fcntl(child.in_fd_, F_SETFL, ::fcntl(child.in_fd_, F_GETFL) | O_NONBLOCK);
  child.out_fd_ = std::exchange(out_r.fd, -1);
  child.grace_ = cmd.term_grace;
  const StartWord word = await_start(child.status_fd_, Clock::now() + cmd.timeout, cmd.cancel.get());
  switch (word.what) {
    case StartWord::Running: break;
    case StartWord::Failed:
      child.keeper_checked_ = true;  // it ends by itself, with nothing started
      return fail(std::strerror(word.err));
    case StartWord::KeeperEnded: return fail("the program's command keeper ended before starting the command");
    case StartWord::TimedOut: return fail("the program's command keeper did not start the command in time");
    case StartWord::Cancelled: return fail(stopping() ? "the program is quitting" : "Cancelled");
  }
  adopt_keeper(child.pid_, child.grace_);
  return child;
}

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      pidfd_(std::exchange(o.pidfd_, -1)),
      in_fd_(std::exchange(o.in_fd_, -1)),
      out_fd_(std::exchange(o.out_fd_, -1)),
      status_fd_(std::exchange(o.status_fd_, -1)),
      keeper_checked_(o.keeper_checked_),
      grace_(o.grace_) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    stop();
    pid_ = std::exchange(o.pid_, -1);
    pidfd_ = std::exchange(o.pidfd_, -1);
    in_fd_ = std::exchange(o.in_fd_, -1);
    out_fd_ = std::exchange(o.out_fd_, -1);
    status_fd_ = std::exchange(o.status_fd_, -1);
    keeper_checked_ = o.keeper_checked_;
    grace_ = o.grace_;
  }
  return *this;
}

Child::~Child() { stop(); }

int Child::write(std::string_view bytes, Clock::time_point deadline, const http::CancelToken* cancel, int stop_fd) {
  if (in_fd_ < 0) return EBADF;
  // SIGPIPE is held back on this thread only; one raised by this write is taken off again.
  sigset_t pipe_only, old, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE);
  int err = 0;
  // Our end of the pipe does not block: a child that stops reading is waited for only as long
  // as the caller allows.
  while (!bytes.empty() && err == 0) {
    ssize_t n = ::write(in_fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      err = errno;
      break;
    }
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (cancel && cancel->cancelled())
      err = ECANCELED;
    else if (left.count() <= 0)
      err = ETIMEDOUT;
    if (err != 0) break;
    if (cancel) left = std::min(left, kCancelTick);
    pollfd p[4] = {{in_fd_, POLLOUT, 0}, {quit_fd(), POLLIN, 0}, {keeper_fd(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (::poll(p, 4, static_cast<int>(std::max<long long>(left.count(), 1))) < 0 && errno != EINTR) {
      err = errno;
    } else if (p[1].revents || p[3].revents || stopping()) {
      err = ECANCELED;
    } else if (p[2].revents) {
      // The keeper has ended: what runs below it, if anything, is left to end_if_keeper_lost().
      err = ESRCH;
    }
  }
  if (err == EPIPE && !was_pending) {
    timespec zero{};
    while (::sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return err;
}

void Child::signal_stop() const {
  if (pid_ > 0) ask_keeper_to_stop(pid_);
}

bool Child::end_if_keeper_lost() {
  if (pid_ <= 0) return false;
  Lead lead = lead_of(pid_, pidfd_, status_fd_, grace_, keeper_checked_);
  const bool lost = end_if_lost(lead);
  keeper_checked_ = lead.keeper_checked;
  return lost;
}

void Child::stop() {
  for (int* fd : {&in_fd_, &out_fd_})
    if (*fd >= 0) ::close(std::exchange(*fd, -1));
  if (pid_ > 0) {
    forget_keeper(pid_);
    Lead lead = lead_of(pid_, pidfd_, status_fd_, grace_, keeper_checked_);
    stop_and_reap(lead);
    pid_ = -1;
  }
  for (int* fd : {&pidfd_, &status_fd_})
    if (*fd >= 0) ::close(std::exchange(*fd, -1));
}

Status start_detached(const std::string& program, const std::vector<std::string>& args) {
  reap_ended_detached();
  if (stopping()) return fail("the program is quitting");
  ChildFds fds;
  if (Status s = fds.give({-1, -1, -1}); !s) return s;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  reset_signals(attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  auto argv = argv_of(program, args);
  pid_t pid = -1;
  int rc = spawn(pid, program, argv.data(), environ, fds.actions(), &attr);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(std::strerror(rc));
  std::lock_guard lk(g_detached_mu);
  g_detached.push_back(pid);
  return {};
}

}  // namespace orlo::proc

#include "mcp/process.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/os_error.hpp"

namespace orlo::mcp {

Result<ChildProcess> ChildProcess::spawn(const std::string& program, const std::vector<std::string>& args,
                                         const std::map<std::string, std::string>& env) {
  proc::Command cmd{.program = program, .args = args};
  for (const auto& [k, v] : env) cmd.env_set.emplace_back(k, v);
  auto started = proc::Child::start(cmd);
  if (!started) {
    // The runner gives the system's text; its number is added in the form callers have seen.
    for (int err = 1; err < 256; ++err)
      if (started.error() == std::strerror(err)) return fail(os_error(err));
    return std::move(started).take_error();
  }
  ChildProcess child;
  child.child_ = std::move(*started);
  return child;
}

void ChildProcess::kill_and_reap() { child_.stop(); }

void ChildProcess::bound_line_values(std::size_t max_values) {
  scan_.emplace(max_values);
  // What is held already belongs to the line being read: it is counted with its next bytes.
  fed_ = 0;
}

bool ChildProcess::end_if_keeper_lost() {
  keeper_lost_ = child_.end_if_keeper_lost() || keeper_lost_;
  return keeper_lost_;
}

void ChildProcess::signal_stop() const { child_.signal_stop(); }

Status ChildProcess::write_all(std::string_view bytes, std::chrono::steady_clock::time_point deadline, int stop_fd) {
  const int err = child_.write(bytes, deadline, nullptr, stop_fd);
  if (err == 0) return {};
  write_failed_ = true;
  switch (err) {
    case ETIMEDOUT: return fail(kTimedOut);
    case ECANCELED: return fail(proc::stopping() ? kQuitting : kStopped);
    case ESRCH: end_if_keeper_lost(); return fail(kStopped);
    default: return fail(os_error(err));
  }
}

Result<std::optional<std::string>> ChildProcess::read_line(std::chrono::steady_clock::time_point deadline,
                                                           std::size_t max_line, int wake_fd) {
  char buf[8192];
  const int out_fd = child_.stdout_fd();
  // Past the deadline, what the pipe holds already is still looked at once, without waiting.
  bool last_look = false;
  line_refused_ = false;
  for (;;) {
    if (skipping_) {
      const auto nl = pending_.find('\n');
      skipping_ = nl == std::string::npos;
      pending_.erase(0, skipping_ ? pending_.size() : nl + 1);
      scanned_ = 0;
    }
    // Only the bytes not searched before: a long line arrives in many reads.
    if (auto nl = pending_.find('\n', scanned_); !skipping_ && nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      scanned_ = 0;
      fed_ = 0;
      if (scan_) scan_->reset();
      return std::optional<std::string>(std::move(line));
    }
    scanned_ = pending_.size();
    if (eof_ || out_fd < 0) {
      scanned_ = 0;
      if (pending_.empty()) return std::optional<std::string>();
      return std::optional<std::string>(std::exchange(pending_, {}));
    }
    if (last_look) return fail(kTimedOut);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) last_look = true;
    // The quit signal ends the wait too: a quitting program does not wait for a slow server. So
    // does a killed keeper: nothing would end the server's group but the runner.
    pollfd pfd[4] = {
        {out_fd, POLLIN, 0}, {proc::quit_fd(), POLLIN, 0}, {child_.keeper_fd(), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int rc = ::poll(pfd, 4, last_look ? 0 : static_cast<int>(std::min<long long>(left.count(), 1'000'000)));
    if (rc < 0) {
      if (errno == EINTR) continue;
      eof_ = true;
      return fail(os_error(errno));
    }
    if (pfd[1].revents || proc::stopping()) return fail(kQuitting);
    if (pfd[2].revents && end_if_keeper_lost()) return fail(kKeeperLost);
    if (pfd[3].revents) return fail(kWoken);
    if (rc == 0 || !pfd[0].revents) continue;
    ssize_t n = ::read(out_fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      eof_ = true;
      return fail(os_error(errno));
    }
    if (n == 0) eof_ = true;
    pending_.append(buf, static_cast<std::size_t>(n));
    if (skipping_) continue;
    if (scan_) {
      // The line's new bytes are counted now: one it refuses is dropped with what is held of it.
      const std::size_t end = std::min(pending_.find('\n', fed_), pending_.size());
      auto refusal = scan_->feed(std::string_view(pending_).substr(fed_, end - fed_));
      fed_ = end;
      if (refusal) {
        skipping_ = end == pending_.size();
        pending_.erase(0, skipping_ ? pending_.size() : end + 1);
        scanned_ = 0;
        fed_ = 0;
        scan_->reset();
        line_refused_ = true;
        return fail(std::move(*refusal));
      }
    }
    // A line without an end must not grow without bound.
    if (pending_.find('\n', pending_.size() - static_cast<std::size_t>(n)) == std::string::npos &&
        pending_.size() > max_line) {
      pending_.clear();
      scanned_ = 0;
      eof_ = true;
      return fail("a line exceeds " + std::to_string(max_line) + " bytes");
    }
  }
}

}  // namespace orlo::mcp

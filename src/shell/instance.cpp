#include "shell/instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "shell/store.hpp"
#include "util/child_process.hpp"
#include "util/fd.hpp"
#include "util/lifetime.hpp"
#include "util/log.hpp"
#include "util/os_error.hpp"
#include "util/write_all.hpp"

namespace orlo::shell {

namespace fs = std::filesystem;

namespace {

// Set from a signal handler the moment a stop is asked for.
std::atomic<bool> g_stop_asked{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

constexpr const char* kLockFile = "orlo-desktop.lock";
constexpr const char* kSocketFile = "orlo-desktop.sock";
constexpr std::size_t kMaxLine = 512;
// How long a later start tries to hand over: the first may be about to listen (it takes the
// lock just before), still starting its host, or quitting (it lets go of the lock within its
// quit deadline); one that is stopped or stuck holds the lock for good. Within that, the most
// one answer is waited for.
constexpr auto kHandOverWait = std::chrono::seconds(10);
// A first that answers that it is still starting is alive, only slow (a loaded machine, a large
// build): it is given this long to bring its host up, asked at a slower pace.
constexpr auto kStartingWait = std::chrono::seconds(60);
constexpr auto kStartingPause = std::chrono::milliseconds(250);
constexpr auto kAnswerWait = std::chrono::seconds(5);
constexpr auto kRetryPause = std::chrono::milliseconds(50);
// The whole line of a request is waited for this long, however slowly its bytes come; this many
// starts are read at once (more wait in the listener's backlog).
constexpr auto kRequestWait = std::chrono::seconds(2);
constexpr std::size_t kMaxPeers = 16;

auto log() { return logger("shell::instance"); }

// The socket's address through the data folder's descriptor: the folder's own path may be
// longer than an address holds.
sockaddr_un socket_address(int dir_fd) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "/proc/self/fd/%d/%s", dir_fd, kSocketFile);
  return addr;
}

void set_timeout(int fd, int option, std::chrono::milliseconds t) {
  timeval tv{static_cast<time_t>(t.count() / 1000), static_cast<suseconds_t>((t.count() % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// One line, without its end; empty on a silent or closed peer.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (line.size() < kMaxLine) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  return line;
}

}  // namespace

struct InstanceGuard::Impl {
  Fd dir, lock, listener;
  InstanceAnswers answers;
  bool window = false;  // this instance runs a window (else it serves on the loopback host)
  std::mutex mu;
  bool stopping = false;

  // Under `mu`, so that the guard's end (which drops the answers) waits for one in progress.
  std::string answer(const std::string& request) {
    std::lock_guard lk(mu);
    if (stopping || lifetime::quitting() || g_stop_asked.load(std::memory_order_relaxed)) return "quitting";
    if (request == "present" && answers.present_window && answers.present_window()) return "presented";
    if (auto address = answers.address ? answers.address() : std::nullopt) return "serving " + *address;
    // Serving, but its host is not listening yet.
    return window ? "window" : "starting";
  }

  // From the quit's start on, no later start is told this instance runs: the socket goes, so
  // that a start finds nobody listening and waits for the lock instead.
  void stop_listening() {
    std::lock_guard lk(mu);
    if (stopping) return;
    stopping = true;
    answers = {};
    if (listener.fd >= 0) {
      ::unlinkat(dir.fd, kSocketFile, 0);
      ::shutdown(listener.fd, SHUT_RDWR);  // wakes the listener's thread; new connections are refused
    }
  }

  // Starts that connected before the listener stopped are told it is quitting.
  void tell_waiting_ones() {
    for (;;) {
      Fd peer(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (peer.fd < 0) break;
      (void)::send(peer.fd, "quitting\n", 9, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
  }

  // A start being read: what it sent so far, until its line ends or its time is up.
  struct Peer {
    Fd fd;
    std::string line;
    std::chrono::steady_clock::time_point deadline;
    bool done = false;
  };

  // Reads what `peer` has sent; once its line is whole (or it stopped sending), answers it.
  void read_from(Peer& peer) {
    char buf[kMaxLine];
    for (;;) {
      const ssize_t n = ::recv(peer.fd.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      const std::string_view got(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
      const auto nl = got.find('\n');
      peer.line.append(got.substr(0, std::min(nl, kMaxLine - peer.line.size())));
      if (n > 0 && nl == std::string_view::npos && peer.line.size() < kMaxLine) continue;
      peer.done = true;
      if (peer.line.empty()) return;
      // A start that waits asks again and again: only at debug level, not a line each time.
      log()->debug("another start of the program on this data folder asked: {}", peer.line);
      const std::string reply = answer(peer.line) + "\n";
      (void)::send(peer.fd.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      return;
    }
  }

  // Each start is read on its own deadline, so a slow or silent one holds no other.
  void serve() {
    std::vector<Peer> peers;
    for (;;) {
      if (lifetime::quitting()) stop_listening();
      {
        std::lock_guard lk(mu);
        if (stopping) break;
      }
      // Asleep until a start connects or sends, a start's time is up, the quit begins or the
      // listener is shut down.
      std::vector<pollfd> p = {{listener.fd, static_cast<short>(peers.size() < kMaxPeers ? POLLIN : 0), 0},
                               {proc::quit_fd(), POLLIN, 0}};
      long long timeout = -1;  // until the nearest deadline
      const auto now = std::chrono::steady_clock::now();
      for (const Peer& peer : peers) {
        p.push_back({peer.fd.fd, POLLIN, 0});
        const long long left =
            std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(peer.deadline - now).count());
        timeout = timeout < 0 ? left : std::min(timeout, left);
      }
      if (::poll(p.data(), p.size(), static_cast<int>(timeout)) < 0) continue;
      if (p[1].revents != 0) {  // the quit began (the descriptor stays readable)
        stop_listening();
        continue;
      }
      // Shut down (the top then stops) or broken for good: nothing more to accept either way.
      if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        stop_listening();
        continue;
      }
      for (std::size_t i = 0; i < peers.size(); ++i)
        if (p[i + 2].revents != 0) read_from(peers[i]);
      const auto after = std::chrono::steady_clock::now();
      std::erase_if(peers, [&](const Peer& peer) { return peer.done || after >= peer.deadline; });
      while ((p[0].revents & POLLIN) && peers.size() < kMaxPeers) {
        Fd peer(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (peer.fd < 0) break;
        peers.push_back({std::move(peer), {}, after + kRequestWait});
        read_from(peers.back());
        if (peers.back().done) peers.pop_back();
      }
    }
    for (const Peer& peer : peers) (void)::send(peer.fd.fd, "quitting\n", 9, MSG_NOSIGNAL | MSG_DONTWAIT);
    peers.clear();
    tell_waiting_ones();
    std::lock_guard lk(mu);
    ::close(std::exchange(listener.fd, -1));
  }
};

namespace {

// The guard of this process, for the quit to stop its listener.
std::mutex g_current_mu;
std::weak_ptr<InstanceGuard::Impl> g_current;

}  // namespace

void note_stop_asked() noexcept { g_stop_asked.store(true, std::memory_order_relaxed); }

void stop_answering_later_starts() {
  std::shared_ptr<InstanceGuard::Impl> impl;
  {
    std::lock_guard lk(g_current_mu);
    impl = g_current.lock();
  }
  if (impl) impl->stop_listening();
}

InstanceGuard::~InstanceGuard() { impl_->stop_listening(); }

namespace {

enum class Asked { Answered, LockFree, Failed };

enum class Once { Answered, Starting, Quitting, Silent, NotListening, Failed };

// Connects without waiting (a first instance that is stopped fills its backlog, and a blocking
// connect would then wait with no bound) and asks once, waiting at most until `deadline`.
Once ask_once(const sockaddr_un& addr, const std::string& request, std::chrono::steady_clock::time_point deadline,
              std::string* said) {
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s.fd < 0) return *said = "cannot make a socket: " + os_error(errno), Once::Failed;
  if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    // Nobody listening yet or any more, or a backlog that is full (it is stopped or stuck).
    if (err == ENOENT || err == ECONNREFUSED || err == EAGAIN) return *said = "it does not answer", Once::NotListening;
    return *said = "it does not answer (its socket cannot be reached: " + os_error(err) + ")", Once::Failed;
  }
  ::fcntl(s.fd, F_SETFL, ::fcntl(s.fd, F_GETFL) & ~O_NONBLOCK);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const auto wait = std::clamp(left, std::chrono::milliseconds(1), std::chrono::milliseconds(kAnswerWait));
  set_timeout(s.fd, SO_RCVTIMEO, wait);
  set_timeout(s.fd, SO_SNDTIMEO, wait);
  if (int err = write_all(s.fd, request + "\n"); err != 0) return *said = "it does not answer", Once::Silent;
  *said = read_line(s.fd);
  if (said->empty()) return *said = "it does not answer", Once::Silent;
  if (*said == "starting") return *said = "it is still starting", Once::Starting;
  if (*said == "quitting") return *said = "it is quitting and has not let go of the data folder", Once::Quitting;
  return Once::Answered;
}

// Asks the instance that holds the lock, for at most kHandOverWait. One that is about to
// listen, still starting, or quitting is asked again or waited for; one that quits or ends
// meanwhile lets go of the lock, and this start then takes it.
Asked ask_running(int dir_fd, int lock_fd, const std::string& request, std::string* answer) {
  const sockaddr_un addr = socket_address(dir_fd);
  const auto begun = std::chrono::steady_clock::now();
  auto deadline = begun + kHandOverWait;
  bool only_lock = false;  // it is quitting or silent: asking again would only fill its backlog
  bool starting = false;
  *answer = "it does not answer";
  for (;;) {
    if (!only_lock) {
      std::string said;
      switch (ask_once(addr, request, deadline, &said)) {
        case Once::Answered: return *answer = said, Asked::Answered;
        case Once::Failed:
          if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) return Asked::LockFree;
          return *answer = said, Asked::Failed;
        case Once::Quitting:
        case Once::Silent: only_lock = true; break;
        case Once::Starting:
          starting = true;
          deadline = std::max(deadline, begun + kStartingWait);
          break;
        case Once::NotListening: break;
      }
      *answer = said;
    }
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) return Asked::LockFree;
    if (std::chrono::steady_clock::now() >= deadline) return Asked::Failed;
    std::this_thread::sleep_for(starting ? kStartingPause : kRetryPause);
  }
}

}  // namespace

Result<std::optional<HandOver>> claim_or_hand_over(const fs::path& data_dir, bool want_window, InstanceAnswers answers,
                                                   std::unique_ptr<InstanceGuard>& guard) {
  if (Status s = create_private_dirs(data_dir); !s) return std::move(s).take_error();
  auto impl = std::make_shared<InstanceGuard::Impl>();
  impl->dir.fd = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (impl->dir.fd < 0) return fail("cannot open " + data_dir.string() + ": " + os_error(errno));
  impl->lock.fd = ::openat(impl->dir.fd, kLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (impl->lock.fd < 0) return fail("cannot open " + (data_dir / kLockFile).string() + ": " + os_error(errno));

  if (::flock(impl->lock.fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err != EWOULDBLOCK) return fail("cannot lock " + (data_dir / kLockFile).string() + ": " + os_error(err));
    const std::string lead = "ORLO Desktop is already running for " + data_dir.string();
    std::string said;
    switch (ask_running(impl->dir.fd, impl->lock.fd, want_window ? "present" : "address", &said)) {
      case Asked::Failed: return std::optional<HandOver>(HandOver{false, lead + ", but " + said, false});
      case Asked::Answered:
        if (said == "presented")
          return std::optional<HandOver>(HandOver{true, lead + ": its window was brought to the front"});
        if (said.starts_with("serving "))
          return std::optional<HandOver>(HandOver{false, lead + " at " + said.substr(8)});
        return std::optional<HandOver>(HandOver{false, lead + " in a window"});
      case Asked::LockFree: break;  // it has ended meanwhile: this start is the first now
    }
  }

  // The lock is ours: a socket left by an instance that was killed goes first.
  ::unlinkat(impl->dir.fd, kSocketFile, 0);
  impl->listener.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const sockaddr_un addr = socket_address(impl->dir.fd);
  if (impl->listener.fd < 0 || ::bind(impl->listener.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl->listener.fd, 8) != 0) {
    const int err = errno;
    // A folder that holds no sockets (some network and FUSE file systems): the lock alone keeps
    // this the only instance, and a later start says that this one does not answer.
    log()->warn("cannot listen on {}: {}; a later start cannot hand over to this one",
                (data_dir / kSocketFile).string(), os_error(err));
    guard = std::make_unique<InstanceGuard>(std::move(impl));
    return std::optional<HandOver>();
  }
  impl->answers = std::move(answers);
  impl->window = want_window;
  {
    std::lock_guard lk(g_current_mu);
    g_current = impl;
  }
  if (Status s = lifetime::start_thread("instance", [impl] { impl->serve(); }); !s) return std::move(s).take_error();
  guard = std::make_unique<InstanceGuard>(std::move(impl));
  return std::optional<HandOver>();
}

}  // namespace orlo::shell

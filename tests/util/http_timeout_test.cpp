// Every outgoing request is bounded: a peer that accepts and then says nothing, one that never
// completes the connection, and one that stops in the middle of a stream all end the request
// within its time-outs. Real sockets on 127.0.0.1. A name look-up that never answers ends at
// the connect bound, a Stop or a quit.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/integrations.hpp"
#include "support/orlo_process.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"
#include "util/build_config.hpp"
#include "util/http.hpp"
#include "util/lifetime.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A peer on 127.0.0.1 that reads a request and then answers as `behaviour` says. Closing it
// closes every connection, so a client still waiting then returns.
class StallingPeer {
 public:
  enum class Behaviour {
    Silent,         // never answers
    StallMidBody,   // sends the head and the first bytes of a stream, then nothing
    Trickle,        // sends ten bytes of a stream every 100 ms for 1.5 s, then ends it
    NeverAccepts,   // its backlog is full: connecting never completes
  };

  explicit StallingPeer(Behaviour b) : behaviour_(b) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(listener_, 0);
    if (b == Behaviour::NeverAccepts) {
      // Fill the accept queue with connections nobody accepts; later handshakes are dropped.
      for (int i = 0; i < 4; ++i) {
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers_.push_back(c);
      }
      std::this_thread::sleep_for(50ms);
      return;
    }
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~StallingPeer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    {
      std::lock_guard lk(mu_);
      for (int c : conns_) ::shutdown(c, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
    for (int c : conns_) ::close(c);
    for (int c : fillers_) ::close(c);
    ::close(listener_);
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void accept_loop() {
    for (;;) {
      int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0 || stopping_) {
        if (c >= 0) ::close(c);
        return;
      }
      std::lock_guard lk(mu_);
      conns_.push_back(c);
      workers_.emplace_back([this, c] { serve(c); });
    }
  }

  void serve(int c) {
    // The request head; its body (if any) is read and ignored along the way.
    std::string in;
    char buf[4096];
    while (in.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) return;
      in.append(buf, static_cast<size_t>(n));
    }
    auto send = [&](const std::string& s) { return ::send(c, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size()); };
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n";
    auto chunk = [](const std::string& s) { return "a\r\n" + s + "\r\n"; };  // ten bytes
    switch (behaviour_) {
      case Behaviour::Silent:
      case Behaviour::NeverAccepts: break;
      case Behaviour::StallMidBody: send(head + chunk("0123456789")); break;
      case Behaviour::Trickle:
        if (!send(head)) return;
        for (int i = 0; i < 15 && !stopping_; ++i) {
          std::this_thread::sleep_for(100ms);
          if (!send(chunk("0123456789"))) return;
        }
        send("0\r\n\r\n");
        return;
    }
    while (::read(c, buf, sizeof buf) > 0) {
    }  // until the client or the destructor ends the connection
  }

  Behaviour behaviour_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> conns_;
  std::vector<std::thread> workers_;
  std::vector<int> fillers_;
};

class HttpTimeouts : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = orlo::build_config();
    orlo::build_config().http_timeout = 400ms;
    orlo::build_config().http_connect_timeout = 300ms;
  }
  void TearDown() override { orlo::build_config() = saved_; }
  orlo::BuildConfig saved_;
};

TEST_F(HttpTimeouts, StalledPeersEndTheRequestWithinItsBounds) {
  using B = StallingPeer::Behaviour;
  struct Case {
    const char* name;
    B behaviour;
    bool stream;                     // sets an idle time-out (300 ms) and no total one
    std::string error_part;
    std::chrono::milliseconds least;  // the bound that must have been waited for
  };
  const Case cases[] = {
      {"request to a silent peer: the default total bound", B::Silent, false, "the server did not answer in time", 400ms},
      {"connection that never completes: the default connect bound", B::NeverAccepts, false, "the server did not answer in time",
       300ms},
      {"stream that stops: its idle bound", B::StallMidBody, true, "the server sent nothing for 0.3 seconds", 300ms},
      {"stream to a silent peer: its idle bound", B::Silent, true, "the server sent nothing for 0.3 seconds", 300ms},
  };
  for (const auto& c : cases) {
    // Declared before the peer: when a check fails, closing the peer ends the waiting request.
    orlo::http::Request req;
    std::string received;
    std::future<orlo::Result<orlo::http::Response>> pending;
    StallingPeer peer(c.behaviour);
    req.url = peer.origin() + "/stream";
    if (c.stream) {
      req.idle_timeout = 300ms;
      req.on_data = [&](std::string_view piece) {
        received.append(piece);
        return true;
      };
    }
    const auto started = Clock::now();
    pending = std::async(std::launch::async, [&] { return orlo::http::send(req); });
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready) << c.name << ": still waiting after 10 s";
    const auto waited = Clock::now() - started;
    auto res = pending.get();
    ASSERT_FALSE(res) << c.name;
    EXPECT_NE(res.error().find(c.error_part), std::string::npos) << c.name << ": " << res.error();
    EXPECT_GE(waited, c.least - 50ms) << c.name;
    if (c.behaviour == B::StallMidBody) {
      EXPECT_EQ(received, "0123456789") << c.name << ": what came before the stall";
    }
  }
}

TEST_F(HttpTimeouts, StreamThatKeepsFlowingOutlivesTheDefaultTotalBound) {
  StallingPeer peer(StallingPeer::Behaviour::Trickle);
  orlo::http::Request req;
  req.url = peer.origin() + "/stream";
  req.idle_timeout = 300ms;
  std::string received;
  req.on_data = [&](std::string_view piece) {
    received.append(piece);
    return true;
  };
  auto res = orlo::http::send(req);  // 1.5 s: well past the 400 ms default
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(received.size(), 150u);
}

TEST_F(HttpTimeouts, SlackExchangeWithASilentPeerEnds) {
  std::future<orlo::Result<std::string>> pending;
  StallingPeer peer(StallingPeer::Behaviour::Silent);
  orlo::build_config().slack_token_endpoint = peer.origin() + "/api/oauth.v2.access";
  // A build with a client registration: without one the exchange is refused before any request.
  orlo::build_config().slack_client_id = "000000000000.00000000000000";
  orlo::build_config().slack_client_secret = "not-a-secret";
  pending = std::async(std::launch::async, [] { return orlo::db::slack_oauth_exchange("code", "http://x/cb"); });
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready) << "the exchange still holds its thread after 10 s";
  auto res = pending.get();
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().find("the server did not answer in time"), std::string::npos) << res.error();
}

// The look-ups of the test below, in the child that runs it: the C library reads the alias file
// named by HOSTALIASES (a named pipe nobody writes) before it asks a name server for a name
// without dots, and waits there for ever. Each request is ended at 200 ms, by its bound, a Stop
// or the quit (last: it cannot be undone), and must return at once.
void stalled_look_ups_end_at_once() {
  struct Case {
    const char* name;
    enum { Bound, Stop, Quit } by;
    std::string error_part;
  };
  const Case cases[] = {
      {"the connect bound", Case::Bound, "the server did not answer in time"},
      {"a Stop", Case::Stop, "cancelled"},
      {"the quit", Case::Quit, "cancelled"},
  };
  for (const auto& c : cases) {
    orlo::http::Request req;
    req.url = "http://orlo-stalled-look-up/";
    req.connect_timeout = c.by == Case::Bound ? 200ms : 30s;
    req.cancel = std::make_shared<orlo::http::CancelToken>();
    auto pending = std::async(std::launch::async, [&] { return orlo::http::send(req); });
    // A request that does not return lets its look-ups go on (to fail), so that the child ends:
    // those waiting on the pipe get its end, later ones an empty file in its place.
    struct Release {
      bool armed = true;
      ~Release() {
        if (!armed) return;
        const std::string aliases = std::getenv("HOSTALIASES");
        const int fd = ::open(aliases.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        std::ofstream(aliases + ".empty").close();
        std::filesystem::rename(aliases + ".empty", aliases);
        if (fd >= 0) ::close(fd);
      }
    } release;
    ASSERT_TRUE(pending.wait_for(c.by == Case::Bound ? 100ms : 200ms) == std::future_status::timeout)
        << c.name << ": the look-up did not wait: " << pending.get().error();
    if (c.by == Case::Stop) req.cancel->cancel();
    if (c.by == Case::Quit) orlo::lifetime::begin_quit();
    const auto ended = Clock::now();
    ASSERT_TRUE(pending.wait_for(5s) == std::future_status::ready) << c.name << ": still waiting on the look-up";
    const auto res = pending.get();
    EXPECT_LT(Clock::now() - ended, 1s * orlo::testing::kTimeScale) << c.name;
    ASSERT_FALSE(res) << c.name;
    EXPECT_NE(res.error().find(c.error_part), std::string::npos) << c.name << ": " << res.error();
    release.armed = false;
  }
}

TEST(HttpStalledLookUp, EndsAtTheConnectBoundAStopAndTheQuit) {
  if (std::getenv("ORLO_TEST_STALLED_LOOK_UP")) return stalled_look_ups_end_at_once();
  // In a child of its own: the alias file is read from the environment, and the quit is for good.
  orlo::testing::TempDir dir;
  const auto aliases = dir.path() / "aliases";
  ASSERT_EQ(::mkfifo(aliases.c_str(), 0600), 0);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  auto [pid, out] = orlo::testing::spawn_orlo(
      self, {"--gtest_filter=HttpStalledLookUp.EndsAtTheConnectBoundAStopAndTheQuit"}, dir.path(), STDOUT_FILENO,
      {"HOSTALIASES=" + aliases.string(), "ORLO_TEST_STALLED_LOOK_UP=1"});
  // The child's own waits end within 20 s; a look-up that holds it is ended here.
  const auto deadline = Clock::now() + 30s * orlo::testing::kTimeScale;
  std::string output;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{out, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
      ::kill(pid, SIGKILL);
      ADD_FAILURE() << "the child still waits on its look-ups";
      break;
    }
    const ssize_t n = ::read(out, buf, sizeof buf);
    if (n <= 0) break;
    output.append(buf, static_cast<size_t>(n));
  }
  ::close(out);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace

// Answers of outside peers are bounded after decompression: an endless body, a small gzip answer
// that inflates to far more, and a flood of headers all end the request with an error, while a
// caller that expects a large answer can raise its own bound. Stream lines are bounded too, and
// a long line arriving in many pieces is scanned once. Only http and https are spoken, also
// where a redirect leads.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "local_llm/ollama_client.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"
#include "support/tls_peer.hpp"
#include "util/build_config.hpp"
#include "util/http.hpp"

namespace orlo {
namespace {

std::string gzip(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(HttpLimits, AnswersAreBoundedAfterDecompression) {
  const BuildConfig saved = build_config();
  build_config().http_max_body = 1 << 20;
  const std::string bomb = gzip(std::string(64 << 20, '\0'));  // about 64 KiB on the wire
  testing::HttpServer server([&](const testing::HttpRequest& req) {
    testing::HttpResponse r;
    if (req.target == "/endless") {
      r.stream = [](const auto& write) {
        const std::string block(64 * 1024, 'x');
        for (int i = 0; i < 100'000 && write(block); ++i) {
        }
      };
    } else if (req.target == "/bomb") {
      r.body = bomb;
      r.headers = {{"Content-Encoding", "gzip"}};
    } else if (req.target == "/headers") {
      for (int i = 0; i < 2000; ++i) r.headers.emplace_back("X-Filler-" + std::to_string(i), std::string(200, 'h'));
    } else {
      r.body = std::string(512 * 1024, 'y');
    }
    return r;
  });
  const auto get = [&](const std::string& path, std::size_t max_body = 0) {
    http::Request req;
    req.url = server.origin() + path;
    req.max_body = max_body;
    return http::send(req);
  };

  struct Case {
    std::string path;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"/endless", "the server's answer was not read: it exceeds 1048576 bytes"},
           {"/bomb", "the server's answer was not read: it exceeds 1048576 bytes"},
           {"/headers", "the server's answer was not read: its headers exceed 262144 bytes"},
       }) {
    auto r = get(c.path);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
  auto small = get("/small");
  ASSERT_TRUE(small.ok()) << small.error();
  EXPECT_EQ(small->body.size(), 512u * 1024);
  auto raised = get("/bomb", 128u << 20);
  ASSERT_TRUE(raised.ok()) << raised.error();
  EXPECT_EQ(raised->body.size(), 64u << 20);
  build_config() = saved;
}

// A listening socket on 127.0.0.1 standing for a local service (a key-value store, a mail
// server): it must never see a connection.
class QuietService {
 public:
  QuietService() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 16);
  }
  ~QuietService() { ::close(fd_); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Whether a client has connected since the last look (a connection waits in the backlog).
  bool reached() {
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return false;
    ::close(c);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(HttpLimits, OnlyHttpAndHttpsAreSpokenAlsoAfterARedirect) {
  testing::TempDir dir;
  const auto secret = dir.path() / "local-file";
  { std::ofstream(secret) << "FAKE-local-content"; }
  QuietService service;
  const std::string gopher = "gopher://" + service.address() + "/_FLUSHALL%0D%0ASET%20x%20EVIL%0D%0A";
  testing::HttpServer redirecting([&](const testing::HttpRequest& req) {
    testing::HttpResponse r{302, ""};
    r.headers.push_back({"Location", req.target == "/to-file" ? "file://" + secret.string() : gopher});
    return r;
  });
  const std::string refused = "only http and https addresses are fetched";
  const std::vector<std::string> urls = {
      "file:///dev/zero",
      "file://" + secret.string(),
      gopher,
      "dict://" + service.address() + "/info",
      "ftp://" + service.address() + "/",
      "telnet://" + service.address(),
      redirecting.origin() + "/to-file",
      redirecting.origin() + "/to-gopher",
  };
  for (const auto& url : urls) {
    http::Request req;
    req.url = url;
    req.follow_redirects = true;  // as a download does
    const auto start = std::chrono::steady_clock::now();
    auto r = http::send(req);
    ASSERT_FALSE(r.ok()) << url << " answered " << r->status << ": " << r->body.substr(0, 100);
    EXPECT_EQ(r.error(), refused) << url;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2) * testing::kTimeScale) << url;
    EXPECT_FALSE(service.reached()) << url << " reached the local service";
  }
  EXPECT_EQ(redirecting.requests().size(), 2u);
}

// A loopback peer that takes one connection, reads the request, answers `reply` (nothing: not a
// word) and closes it.
class OneShotPeer {
 public:
  explicit OneShotPeer(std::string reply) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 1);
    peer_ = std::thread([fd = fd_, reply = std::move(reply)] {
      const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      char buf[512];
      (void)::recv(c, buf, sizeof buf, 0);
      if (!reply.empty()) (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    });
  }
  ~OneShotPeer() {
    ::shutdown(fd_, SHUT_RDWR);
    peer_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread peer_;
};

// A peer at an http address that answers in another protocol is told as such, not as a refused scheme.
TEST(HttpLimits, AnAnswerThatIsNotHttpIsSaidToBeSo) {
  OneShotPeer peer("SSH-2.0-OpenSSH_9.2\r\n");
  http::Request req;
  req.url = peer.url();
  auto r = http::send(req);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("the server's answer is not HTTP")) << r.error();
}

TEST(HttpLimits, StreamLinesAreBoundedAndScannedOnce) {
  std::vector<std::string> lines;
  const auto keep = [&](std::string_view l) {
    lines.emplace_back(l);
    return true;
  };
  local_llm::LineSplitter bounded(16);
  EXPECT_TRUE(bounded.feed("short\nstill", keep));
  EXPECT_FALSE(bounded.feed(" going without an end", keep));
  EXPECT_TRUE(bounded.overflowed());
  EXPECT_FALSE(bounded.feed("\nmore\n", keep)) << "an overflowed splitter takes nothing more";
  EXPECT_EQ(lines, std::vector<std::string>{"short"});
  EXPECT_EQ(local_llm::line_too_long(bounded), "a line of the stream exceeds 16 bytes");

  // 16 MiB arriving 1 KiB at a time: rescanning the pending line at every piece reads about
  // 128 GiB (tens of seconds); scanning only the new bytes reads 16 MiB.
  lines.clear();
  local_llm::LineSplitter splitter(32u << 20);
  const std::string piece(1024, 'z');
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 16 * 1024; ++i) ASSERT_TRUE(splitter.feed(piece, keep));
  ASSERT_TRUE(splitter.feed("\n", keep));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 16u << 20);
  EXPECT_LT(took, std::chrono::seconds(3) * testing::kTimeScale);
}


// A transfer that fails is said in our words, with libcurl's ("Couldn't connect to server",
// "transfer closed with outstanding read data remaining", "SSL certificate problem: …") only as
// the details behind them.
TEST(HttpLimits, AFailedTransferIsSaidInOurWords) {
  using namespace std::chrono_literals;
  // A port where nobody listens.
  int closed_port = 0;
  {
    testing::HttpServer gone([](const testing::HttpRequest&) { return testing::HttpResponse{}; });
    closed_port = gone.port();
  }
  testing::HttpServer server([](const testing::HttpRequest& r) {
    if (r.target == "/cut")
      return testing::HttpResponse{.stream = [](const auto& write) { write("{\"half"); }, .break_off = true};
    if (r.target == "/silent") return testing::HttpResponse{.delay = 1500ms * testing::kTimeScale};
    return testing::HttpResponse{200, "{}"};
  });
  OneShotPeer mute("");  // takes the connection and closes it without a word
  OneShotPeer plain("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");  // no TLS spoken
  testing::SelfSignedTlsPeer unvouched;
  struct Case {
    std::string name, url, error;
    bool unreachable = false, timed_out = false;
  };
  const std::vector<Case> cases = {
      {"nobody listens", "http://127.0.0.1:" + std::to_string(closed_port) + "/", "the server could not be reached", true},
      {"cut off", server.origin() + "/cut", "the reply stopped before its end"},
      {"TLS to a plain server", "https" + plain.url().substr(4), "a secure connection could not be made"},
      {"closed without a word", mute.url(), "the server closed the connection without answering"},
      {"silent past the bound", server.origin() + "/silent", "the server did not answer in time", false, true},
      {"a certificate nobody vouches for", unvouched.origin() + "/",
       "the server's certificate was refused (a wrong clock on this computer is a common cause)"},
  };
  for (const auto& c : cases) {
    http::Request req;
    req.url = c.url;
    req.timeout = 500ms * testing::kTimeScale;
    auto r = http::send(req);
    ASSERT_FALSE(r.ok()) << c.name;
    // Our words, then libcurl's own behind them.
    const auto details = r.error().find(http::kDetailsOpen);
    ASSERT_NE(details, std::string::npos) << c.name << ": " << r.error();
    EXPECT_EQ(r.error().substr(0, details), c.error) << c.name;
    EXPECT_GT(r.error().size(), details + http::kDetailsOpen.size() + 1) << c.name << ": " << r.error();
    EXPECT_TRUE(r.error().ends_with(")")) << c.name;
    EXPECT_EQ(r.error().find("error sending request"), std::string::npos) << c.name;
    EXPECT_EQ(http::unreachable_error(r.error()), c.unreachable) << c.name;
    EXPECT_EQ(http::timed_out_error(r.error()), c.timed_out) << c.name;
  }
}

}  // namespace
}  // namespace orlo

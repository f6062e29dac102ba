/*
 * Runs a Beast WebSocket server on one background thread, so that a test on its own thread can
 * steer and observe a client's connections. The accept loop spawns a coroutine for each socket,
 * which reads the upgrade request, copies the behaviour switches, then hangs, refuses or completes
 * the handshake and records what arrives. Switches and records are shared under `mu`, and `cv` is
 * notified whenever a value the wait methods look at changes. Sending, closing and dropping are
 * posted to the io thread, where the coroutines run too, so streams are not touched from two
 * threads at once.
 */
#include "support/ws_server.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace orlo::testing {

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
// Awaited calls give back their error code as a tuple element instead of throwing, so a client
// that goes away ends its coroutine through a plain co_return.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
}  // namespace

struct WsServer::Impl {
  struct Session {
    explicit Session(beast::tcp_stream s) : ws(std::move(s)) {}
    websocket::stream<beast::tcp_stream> ws;
    bool closed = false;      // under mu
    std::size_t request = 0;  // its upgrade request's place among all requests
  };

  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  int refuse = 0;
  bool no_read = false;
  bool hang = false;
  bool close_at_once = false;
  std::chrono::milliseconds delay{0};
  std::vector<std::string> targets;
  std::vector<std::chrono::steady_clock::time_point> accept_times;
  std::vector<std::string> frames;
  std::vector<std::shared_ptr<Session>> sessions;
  std::vector<std::shared_ptr<beast::tcp_stream>> held;  // hung handshakes, kept open

  // The predicate runs with `mu` held: it may read the guarded vectors but must not lock again.
  // The result is false if the limit passes first.
  template <class Pred>
  bool wait(std::chrono::milliseconds limit, Pred pred) const {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, limit, pred);
  }

  // Null until a first handshake has completed. Closed sessions stay in the list, so the one
  // returned may already be closed.
  std::shared_ptr<Session> newest() {
    std::lock_guard lk(mu);
    return sessions.empty() ? nullptr : sessions.back();
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kTuple);
      // Closing the acceptor in the destructor fails the pending accept, which ends the loop here.
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    auto [ec, n] = co_await http::async_read(*stream, buffer, req, kTuple);
    if (ec) co_return;
    int status;
    bool hang_now, read, close_now;
    std::chrono::milliseconds wait;
    std::size_t request;
    {
      // The switches are copied once for each request, so flipping one does not alter a handshake
      // that is already waiting out its delay.
      std::lock_guard lk(mu);
      request = targets.size();
      targets.emplace_back(req.target());
      status = refuse;
      hang_now = hang;
      read = !no_read;
      close_now = close_at_once;
      wait = delay;
      // Without this reference the stream would die with the coroutine, and the client would see a
      // closed connection instead of silence.
      if (hang_now) held.push_back(stream);
      cv.notify_all();
    }
    if (hang_now) co_return;
    if (wait.count() > 0) {
      asio::steady_timer timer(io, wait);
      co_await timer.async_wait(kTuple);
    }
    if (status != 0) {
      http::response<http::string_body> res{static_cast<http::status>(status), req.version()};
      res.body() = "refused";
      res.prepare_payload();
      co_await http::async_write(*stream, res, kTuple);
      beast::error_code ignored;
      stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
      co_return;
    }
    auto session = std::make_shared<Session>(std::move(*stream));
    auto [aec] = co_await session->ws.async_accept(req, kTuple);
    // A handshake that fails here stays counted in `targets` but never enters `sessions`.
    if (aec) co_return;
    {
      std::lock_guard lk(mu);
      // In the order of their requests: a handshake held back may end after a later one's, and
      // the newest connection is the one asked for last.
      session->request = request;
      // With requests 0 and 2 already in the list, a late request 1 goes between them, and back()
      // is still request 2.
      sessions.insert(std::upper_bound(sessions.begin(), sessions.end(), request,
                                       [](std::size_t r, const std::shared_ptr<Session>& s) { return r < s->request; }),
                      session);
      accept_times.push_back(std::chrono::steady_clock::now());
      cv.notify_all();
    }
    if (close_now) co_await session->ws.async_close(websocket::close_code::normal, kTuple);
    // The session remains in `sessions`, so its socket stays open although nobody reads it.
    if (!read) co_return;
    for (;;) {
      beast::flat_buffer frame;
      auto [rec, rn] = co_await session->ws.async_read(frame, kTuple);
      // Taken only after the read has finished and released at the end of each pass, so the mutex
      // is never held while the coroutine is suspended.
      std::lock_guard lk(mu);
      if (rec) {
        session->closed = true;
        cv.notify_all();
        co_return;
      }
      if (session->ws.got_text()) frames.push_back(beast::buffers_to_string(frame.data()));
      cv.notify_all();
    }
  }
};

WsServer::WsServer() : impl_(std::make_unique<Impl>()) {
  auto& a = impl_->acceptor;
  // Port 0 lets the system pick a free port, which port() reads back.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  a.open(ep.protocol());
  a.set_option(asio::socket_base::reuse_address(true));
  a.bind(ep);
  a.listen();
  // Queued before the thread starts, because run() returns at once when the context has no work.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

WsServer::~WsServer() {
  asio::post(impl_->io, [this] {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    for (auto& s : impl_->sessions) beast::get_lowest_layer(s->ws).socket().close(ignored);
    for (auto& h : impl_->held) h->socket().close(ignored);
  });
  // Let the closes reach the peers before the run time stops.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // stop() makes run() return even with operations pending; the thread must be joined before
  // `impl_` is freed, since it uses it.
  impl_->io.stop();
  impl_->thread.join();
}

int WsServer::port() const { return impl_->acceptor.local_endpoint().port(); }

void WsServer::refuse_with(int status) {
  std::lock_guard lk(impl_->mu);
  impl_->refuse = status;
}
void WsServer::stop_reading(bool on) {
  std::lock_guard lk(impl_->mu);
  impl_->no_read = on;
}
void WsServer::close_at_once(bool on) {
  std::lock_guard lk(impl_->mu);
  impl_->close_at_once = on;
}

void WsServer::delay_handshakes(std::chrono::milliseconds delay) {
  std::lock_guard lk(impl_->mu);
  impl_->delay = delay;
}

std::vector<std::chrono::steady_clock::time_point> WsServer::accept_times() const {
  std::lock_guard lk(impl_->mu);
  return impl_->accept_times;
}

void WsServer::hang_handshakes(bool on) {
  std::lock_guard lk(impl_->mu);
  impl_->hang = on;
}

std::vector<std::string> WsServer::targets() const {
  std::lock_guard lk(impl_->mu);
  return impl_->targets;
}
std::size_t WsServer::accepted() const {
  std::lock_guard lk(impl_->mu);
  return impl_->sessions.size();
}
std::vector<std::string> WsServer::frames() const {
  std::lock_guard lk(impl_->mu);
  return impl_->frames;
}

bool WsServer::wait_accepted(std::size_t n, std::chrono::milliseconds limit) const {
  return impl_->wait(limit, [&] { return impl_->sessions.size() >= n; });
}
bool WsServer::wait_requests(std::size_t n, std::chrono::milliseconds limit) const {
  return impl_->wait(limit, [&] { return impl_->targets.size() >= n; });
}
bool WsServer::wait_frames(std::size_t n, std::chrono::milliseconds limit) const {
  return impl_->wait(limit, [&] { return impl_->frames.size() >= n; });
}
// Only the read loop and drop() set `closed`, so a session accepted with reading off satisfies
// this only after drop().
bool WsServer::wait_closed(std::chrono::milliseconds limit) const {
  return impl_->wait(limit, [&] { return !impl_->sessions.empty() && impl_->sessions.back()->closed; });
}

bool WsServer::send(const std::string& text) {
  std::promise<bool> done;
  auto sent = done.get_future();
  // Capturing `done` by reference works because the caller blocks in get() until it is set. For
  // the same reason send() would deadlock if called on the io thread.
  asio::post(impl_->io, [this, &done, text = std::make_shared<std::string>(text)] {
    auto s = impl_->newest();
    if (!s) return done.set_value(false);
    s->ws.text(true);
    s->ws.async_write(asio::buffer(*text),
                      [&done, text, s](beast::error_code ec, std::size_t) { done.set_value(!ec); });
  });
  return sent.get();
}

void WsServer::close() {
  asio::post(impl_->io, [this] {
    if (auto s = impl_->newest()) s->ws.async_close(websocket::close_code::normal, [s](beast::error_code) {});
  });
}

void WsServer::drop() {
  asio::post(impl_->io, [this] {
    auto s = impl_->newest();
    if (!s) return;
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer(s->ws).socket();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    // Set here as well as in the read loop, since a session that is not being read has no loop to
    // notice the closed socket.
    std::lock_guard lk(impl_->mu);
    s->closed = true;
    impl_->cv.notify_all();
  });
}

}  // namespace orlo::testing

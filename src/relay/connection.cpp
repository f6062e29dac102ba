/*
 * Opens WebSocket connections, plain or over TLS, and reads and writes text frames on them.
 * Opening goes through name resolution, TCP, optional TLS and the upgrade, all against one
 * deadline fixed at the start. Afterwards the stream's own idle timeout and pings take over, and a
 * separate timer bounds each write. Reads run on the caller's strand, while writes and closes are
 * moved onto it, so the stream is not touched from two threads at once.
 */
#include "relay/connection.hpp"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <tuple>

#include "util/async_mutex.hpp"
#include "util/cloexec.hpp"

namespace orlo::relay {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using error_code = boost::system::error_code;

// Makes each awaited operation return its error code in a tuple instead of throwing, so errors can
// be compared and turned into results.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// One implementation for both stream types. Objects must be owned by a shared_ptr, since
// write_text and close call shared_from_this to stay alive until their work has run.
template <class Stream>
class Connection final : public RelayConnection, public std::enable_shared_from_this<Connection<Stream>> {
 public:
  Connection(asio::any_io_executor strand, ConnectLimits limits, std::shared_ptr<asio::ssl::context> tls)
      : strand_(strand), limits_(limits), tls_(std::move(tls)), ws_(make_stream(strand, tls_.get())) {}

  websocket::stream<Stream>& ws() { return ws_; }
  const ConnectLimits& limits() const { return limits_; }

  asio::awaitable<ReadOutcome> read() override {
    for (;;) {
      // Drops the previous message; without this a skipped binary frame would be joined to the
      // front of the next text. The shared buffer is also why reads must not overlap.
      buffer_.clear();
      auto [ec, n] = co_await ws_.async_read(buffer_, kTuple);
      if (ec == websocket::error::closed) co_return ReadOutcome{ReadOutcome::Kind::Closed, {}};
      // The peer went away without a WebSocket close frame, which is reported apart from an
      // orderly close and from other errors.
      if (ec == asio::error::eof || ec == beast::http::error::end_of_stream || ec == asio::ssl::error::stream_truncated)
        co_return ReadOutcome{ReadOutcome::Kind::Ended, {}};
      if (ec) co_return ReadOutcome{ReadOutcome::Kind::Failed, ec.message()};
      if (!ws_.got_text()) continue;
      co_return ReadOutcome{ReadOutcome::Kind::Text, beast::buffers_to_string(buffer_.data())};
    }
  }

  asio::awaitable<Status> write_text(std::string text) override {
    // The coroutine owns both the connection and the text, so neither can vanish while the write
    // is queued or in progress.
    co_return co_await asio::co_spawn(strand_, write_on_strand(this->shared_from_this(), std::move(text)),
                                      asio::use_awaitable);
  }

  void close() override {
    // Dispatch closes at once when already on the strand and otherwise queues the close there.
    asio::dispatch(strand_, [self = this->shared_from_this()] { self->close_now(); });
  }

  void close_now() {
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  // The plain stream takes no TLS context, so the pointer may be null there; the TLS branch
  // dereferences it.
  static websocket::stream<Stream> make_stream(asio::any_io_executor strand, asio::ssl::context* tls) {
    if constexpr (std::is_same_v<Stream, TlsStream>)
      return websocket::stream<Stream>(strand, *tls);
    else
      return websocket::stream<Stream>(strand);
  }

  // A write that the peer does not take within the idle time closes the connection, so that
  // the sender's lock is never held for ever.
  static asio::awaitable<Status> write_on_strand(std::shared_ptr<Connection> self, std::string text) {
    // One frame at a time on the stream: later writes wait here, suspended, in order.
    auto turn = co_await self->write_queue_.async_lock();
    auto timer = std::make_shared<asio::steady_timer>(self->strand_, self->limits_.idle_timeout);
    // The timer runs on the strand, so its handler may call close_now directly. It holds only a
    // weak pointer, so a waiting timer does not prolong the connection's life; a cancelled wait
    // arrives with an error and does nothing.
    timer->async_wait([weak = std::weak_ptr<Connection>(self)](const error_code& ec) {
      if (ec) return;
      if (auto c = weak.lock()) c->close_now();
    });
    auto [ec, n] = co_await self->ws_.async_write(asio::buffer(text), kTuple);
    timer->cancel();
    if (ec) co_return fail(ec.message());
    co_return Status{};
  }

  asio::any_io_executor strand_;
  ConnectLimits limits_;
  std::shared_ptr<asio::ssl::context> tls_;  // outlives the stream that uses it
  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
  // Only the lock matters; the bool inside carries no information.
  AsyncMutex<bool> write_queue_;
};

// An aborted operation counts as a timeout because the resolver's guard timer ends a slow lookup
// by cancelling it, which shows up as operation_aborted.
std::string describe(const error_code& ec, std::string_view step) {
  if (ec == asio::error::operation_aborted || ec == beast::error::timeout) return "timed out " + std::string(step);
  return ec.message();
}

// Takes the connection by shared_ptr so that it outlives every suspension, but holds the endpoint
// by reference, so the caller must keep that alive until the result arrives.
template <class Stream>
asio::awaitable<Result<std::shared_ptr<RelayConnection>>> connect(std::shared_ptr<Connection<Stream>> conn,
                                                                  const RelayEndpoint& ep, Clock::time_point deadline,
                                                                  unsigned* refused_status) {
  auto& ws = conn->ws();
  auto& socket = beast::get_lowest_layer(ws);

  // The resolver has no time-out of its own: a timer cancels it.
  auto resolver = std::make_shared<tcp::resolver>(socket.get_executor());
  asio::steady_timer guard(socket.get_executor(), deadline);
  guard.async_wait([resolver](const error_code& ec) {
    if (!ec) resolver->cancel();
  });
  auto [rec, results] = co_await resolver->async_resolve(ep.host, ep.port, kTuple);
  guard.cancel();
  if (rec) co_return fail(describe(rec, "resolving the relay host"));

  // Each address in turn, as a range connect would, on a socket opened close-on-exec here
  // (the range connect would open its own without the flag).
  error_code cec = asio::error::host_not_found;
  // An empty result list leaves the initial host_not_found as the error. The socket is closed
  // before each attempt because a failed one leaves it open.
  for (const auto& entry : results) {
    error_code ignored;
    socket.socket().close(ignored);
    open_cloexec(socket.socket(), entry.endpoint().protocol(), cec);
    if (cec) break;
    // The same absolute deadline serves every address: with 10 seconds in all and 4 spent on the
    // first, the second has 6. A timeout therefore ends the loop, as no time is left for another
    // address.
    socket.expires_at(deadline);
    std::tie(cec) = co_await socket.async_connect(entry.endpoint(), kTuple);
    if (!cec || cec == beast::error::timeout || cec == asio::error::operation_aborted) break;
  }
  if (cec) co_return fail(describe(cec, "connecting to the relay"));

  if constexpr (std::is_same_v<Stream, TlsStream>) {
    auto& tls = ws.next_layer();
    // The server name must be set before the handshake, since it travels in the client's first
    // message and a server may choose its certificate by it.
    if (SSL_set_tlsext_host_name(tls.native_handle(), ep.host.c_str()) != 1)
      co_return fail("the relay host name cannot be sent for TLS");
    tls.set_verify_callback(asio::ssl::host_name_verification(ep.host));
    socket.expires_at(deadline);
    auto [hec] = co_await tls.async_handshake(asio::ssl::stream_base::client, kTuple);
    if (hec) co_return fail(describe(hec, "in the TLS handshake"));
  }
  // The TCP layer's deadline must be lifted here, or it would still fire later and cut a healthy
  // connection; the WebSocket timeouts replace it.
  socket.expires_never();

  // Only what remains of the total goes to the upgrade: 10 seconds less 7.2 used gives 2800 ms.
  // The cast drops fractions, so less than one millisecond counts as none.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) co_return fail("timed out in the WebSocket handshake");
  websocket::stream_base::timeout opt{};
  opt.handshake_timeout = left;
  opt.idle_timeout = conn->limits().idle_timeout;
  opt.keep_alive_pings = true;
  ws.set_option(opt);
  // A longer incoming message makes the read fail, which read() reports as Failed.
  ws.read_message_max(conn->limits().max_frame_bytes);
  ws.text(true);
  websocket::response_type answer;
  auto [wec] = co_await ws.async_handshake(answer, ep.host_header, ep.target, kTuple);
  // The relay answered with valid HTTP but did not switch protocols, so its status is available to
  // the caller; other handshake errors leave refused_status untouched.
  if (wec == websocket::error::upgrade_declined) {
    if (refused_status) *refused_status = answer.result_int();
    co_return fail("the relay refused the upgrade with HTTP status " + std::to_string(answer.result_int()));
  }
  if (wec) co_return fail(describe(wec, "in the WebSocket handshake"));
  co_return std::shared_ptr<RelayConnection>(std::move(conn));
}

}  // namespace

asio::awaitable<Result<std::shared_ptr<RelayConnection>>> RelayConnection::open(asio::any_io_executor strand,
                                                                                const RelayEndpoint& endpoint,
                                                                                const ConnectLimits& limits,
                                                                                unsigned* refused_status) {
  const auto deadline = Clock::now() + limits.connect_timeout;
  if (!endpoint.tls)
    co_return co_await connect(std::make_shared<Connection<PlainStream>>(strand, limits, nullptr), endpoint, deadline,
                               refused_status);
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  error_code ec;
  ctx->set_default_verify_paths(ec);
  if (ec) co_return fail("the system's trusted certificates cannot be loaded: " + ec.message());
  // Without this a client handshake would go on even when the certificate or host name check
  // fails.
  ctx->set_verify_mode(asio::ssl::verify_peer);
  co_return co_await connect(std::make_shared<Connection<TlsStream>>(strand, limits, std::move(ctx)), endpoint,
                             deadline, refused_status);
}

}  // namespace orlo::relay

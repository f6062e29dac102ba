#include "support/loopback_client.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace orlo::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;

namespace {

// Splits milliseconds into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. A total of
// zero would switch the time-out off, so callers must pass at least 1 ms.
void set_receive_timeout(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Moves the body out of `res`, which is not to be used for its body afterwards.
HttpAnswer answer_of(bhttp::response<bhttp::string_body>& res) {
  HttpAnswer out{static_cast<int>(res.result_int()), std::move(res.body()), {}};
  for (auto& f : res) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  return out;
}

}  // namespace

// Ignores case and answers the first match. A missing header and an empty one both give an empty
// string.
std::string HttpAnswer::header(const std::string& name) const {
  for (auto& [k, v] : headers)
    if (beast::iequals(k, name)) return v;
  return {};
}

struct KeepAliveClient::Impl {
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  // Must live as long as the connection: bytes read past one answer belong to the next.
  beast::flat_buffer buffer;
  int port;
  std::string token;
};

KeepAliveClient::KeepAliveClient(int port, std::string token) : impl_(std::make_unique<Impl>()) {
  impl_->port = port;
  impl_->token = std::move(token);
  impl_->socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  // Sends small requests at once instead of letting the system hold them back to merge them.
  impl_->socket.set_option(asio::ip::tcp::no_delay(true));
  set_receive_timeout(impl_->socket.native_handle(), std::chrono::seconds(10));
}

KeepAliveClient::~KeepAliveClient() = default;

// Sends one request and blocks for its answer. The write and read take no error code, so a failed
// connection throws here, unlike in RawConnection.
HttpAnswer KeepAliveClient::post(const std::string& target, std::string body) {
  bhttp::request<bhttp::string_body> req{bhttp::verb::post, target, 11};
  req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(impl_->port));
  req.set(bhttp::field::authorization, "Bearer " + impl_->token);
  req.set(bhttp::field::content_type, "application/json");
  req.body() = std::move(body);
  req.keep_alive(true);
  req.prepare_payload();
  bhttp::write(impl_->socket, req);
  bhttp::response<bhttp::string_body> res;
  bhttp::read(impl_->socket, impl_->buffer, res);
  return answer_of(res);
}

struct RawConnection::Impl {
  asio::io_context io;
  asio::ip::tcp::socket socket{io};
  beast::flat_buffer buffer;
};

RawConnection::RawConnection(int port) : impl_(std::make_unique<Impl>()) {
  impl_->socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  set_receive_timeout(impl_->socket.native_handle(), std::chrono::seconds(10));
}

RawConnection::~RawConnection() = default;

// A write error is not reported; a following read_answer or closed_within shows what became of the
// connection.
void RawConnection::send(const std::string& bytes) {
  beast::error_code ec;
  asio::write(impl_->socket, asio::buffer(bytes), ec);
}

HttpAnswer RawConnection::read_answer() {
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(64ull * 1024 * 1024);
  beast::error_code ec;
  bhttp::read(impl_->socket, impl_->buffer, parser, ec);
  if (ec) return {};
  return answer_of(parser.get());
}

// Reads and discards input until the connection ends or the limit passes. It reads from the socket
// directly, so whatever it takes is lost to read_answer.
bool RawConnection::closed_within(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    // Input that keeps coming does not stretch the limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The remaining time was rounded up, so 0.4 ms counts as 1 ms and the zero that would disable
    // the time-out is never set.
    if (left <= std::chrono::milliseconds(0)) return false;
    set_receive_timeout(impl_->socket.native_handle(), left);
    beast::error_code ec;
    impl_->socket.read_some(asio::buffer(buf), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::timed_out)
      return false;
    // Both an orderly end of file and a reset count as closed.
    if (ec) return true;
  }
}

struct EventClient::Impl {
  asio::io_context io;
  beast::websocket::stream<asio::ip::tcp::socket> ws{io};
  // The host's pings restart the socket's receive time-out: a read also ends when only pings
  // have come for as long.
  std::chrono::steady_clock::time_point waiting_since;
};

constexpr std::chrono::seconds kEventWait{10};

EventClient::EventClient(int port, const std::string& target,
                         const std::vector<std::pair<std::string, std::string>>& headers)
    : impl_(std::make_unique<Impl>()) {
  namespace ws = beast::websocket;
  auto& s = impl_->ws;
  s.next_layer().connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  set_receive_timeout(s.next_layer().native_handle(), kEventWait);
  s.read_message_max(256ull * 1024 * 1024);  // events may carry large payloads
  // Runs inside ws.read when a control frame arrives. With pings every 4 s and no message, those
  // at 4 s and 8 s pass and the one at 12 s shuts the socket down, which makes the pending read
  // fail. The raw pointer is sound because the stream holding this callback is itself part of
  // Impl.
  s.control_callback([impl = impl_.get()](beast::websocket::frame_type, beast::string_view) {
    if (std::chrono::steady_clock::now() - impl->waiting_since < kEventWait) return;
    beast::error_code ec;
    impl->ws.next_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  });
  // Adds the caller's headers to the upgrade request. They are captured by copy since the stream
  // stores the decorator; of a repeated name, the last value wins.
  s.set_option(ws::stream_base::decorator([headers](ws::request_type& req) {
    for (auto& [k, v] : headers) req.set(k, v);
  }));
  ws::response_type res;
  beast::error_code ec;
  // A refused upgrade sets ec but still fills in the response, so status_ tells the server's
  // reason while open_ stays false.
  s.handshake(res, "127.0.0.1:" + std::to_string(port), target, ec);
  status_ = static_cast<int>(res.result_int());
  open_ = !ec;
}

EventClient::~EventClient() = default;

// Skips status events, recognised by the exact start of their text, yet counts them in received_.
// Each pass restarts the wait, so skipped messages extend it. After an error, later calls answer
// nullopt at once.
std::optional<std::string> EventClient::read() {
  while (open_) {
    beast::flat_buffer buf;
    beast::error_code ec;
    impl_->waiting_since = std::chrono::steady_clock::now();
    impl_->ws.read(buf, ec);
    if (ec) {
      open_ = false;
      break;
    }
    ++received_;
    std::string text = beast::buffers_to_string(buf.data());
    if (!text.starts_with(R"({"event":"ollama-status",)")) return text;
  }
  return std::nullopt;
}

// Consumes events until one has this name, dropping the others. Gives null when the connection
// ends or 500 messages pass without a match.
nlohmann::json EventClient::next_payload(const std::string& name) {
  for (int i = 0; i < 500; ++i) {
    auto text = read();
    if (!text) return nullptr;
    nlohmann::json e = nlohmann::json::parse(*text);
    if (e.value("event", "") == name) return e["payload"];
  }
  return nullptr;
}

// The event named `until` is included as the last element. If the connection ends first, the
// result holds what came before, so a caller has to check the last one.
std::vector<nlohmann::json> EventClient::events_until(const std::string& until) {
  std::vector<nlohmann::json> seen;
  while (auto text = read()) {
    seen.push_back(nlohmann::json::parse(*text));
    if (seen.back().value("event", "") == until) break;
  }
  return seen;
}

void EventClient::close() {
  beast::error_code ec;
  // The closing handshake is done only on an open connection, so a repeated close does nothing.
  if (open_) impl_->ws.close(beast::websocket::close_code::normal, ec);
  open_ = false;
}

}  // namespace orlo::testing

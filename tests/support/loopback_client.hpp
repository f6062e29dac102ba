#pragma once
// Real clients of the loopback host for tests and benchmarks: a keep-alive HTTP/1.1
// connection and an event WebSocket (Boost.Beast, blocking, with a receive time-out so that a
// missing answer fails instead of hanging).
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orlo::testing {

namespace lb_asio = boost::asio;
namespace lb_beast = boost::beast;

inline void set_receive_timeout(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

struct HttpAnswer {
  int status = 0;
  std::string body;
  std::string header(const std::string& name) const {
    for (auto& [k, v] : headers)
      if (lb_beast::iequals(k, name)) return v;
    return {};
  }
  std::vector<std::pair<std::string, std::string>> headers;
};

// One connection reused for every request (keep-alive).
class KeepAliveClient {
 public:
  KeepAliveClient(int port, std::string token) : port_(port), token_(std::move(token)) {
    socket_.connect({lb_asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    socket_.set_option(lb_asio::ip::tcp::no_delay(true));
    set_receive_timeout(socket_.native_handle(), std::chrono::seconds(10));
  }

  HttpAnswer post(const std::string& target, std::string body) {
    namespace bhttp = lb_beast::http;
    bhttp::request<bhttp::string_body> req{bhttp::verb::post, target, 11};
    req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port_));
    req.set(bhttp::field::authorization, "Bearer " + token_);
    req.set(bhttp::field::content_type, "application/json");
    req.body() = std::move(body);
    req.keep_alive(true);
    req.prepare_payload();
    bhttp::write(socket_, req);
    bhttp::response<bhttp::string_body> res;
    bhttp::read(socket_, buffer_, res);
    HttpAnswer out{static_cast<int>(res.result_int()), std::move(res.body()), {}};
    for (auto& f : res) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    return out;
  }

 private:
  lb_asio::io_context io_;
  lb_asio::ip::tcp::socket socket_{io_};
  lb_beast::flat_buffer buffer_;
  int port_;
  std::string token_;
};

// A bare connection for requests no well-behaved client sends: raw bytes in, the answer (if
// any) parsed, and a way to see when the host closes the connection.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    socket_.connect({lb_asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    set_receive_timeout(socket_.native_handle(), std::chrono::seconds(10));
  }

  void send(const std::string& bytes) {
    lb_beast::error_code ec;
    lb_asio::write(socket_, lb_asio::buffer(bytes), ec);
  }

  // The next answer; status 0 when the connection ended (or nothing came in ten seconds).
  HttpAnswer read_answer() {
    namespace bhttp = lb_beast::http;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(64ull * 1024 * 1024);
    lb_beast::error_code ec;
    bhttp::read(socket_, buffer_, parser, ec);
    if (ec) return {};
    auto& res = parser.get();
    HttpAnswer out{static_cast<int>(res.result_int()), std::move(res.body()), {}};
    for (auto& f : res) out.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    return out;
  }

  // Reads and drops input until the host closes the connection; false when it stays open for
  // `limit`.
  bool closed_within(std::chrono::milliseconds limit) {
    set_receive_timeout(socket_.native_handle(), limit);
    char buf[4096];
    for (;;) {
      lb_beast::error_code ec;
      socket_.read_some(lb_asio::buffer(buf), ec);
      if (ec == lb_asio::error::would_block || ec == lb_asio::error::try_again || ec == lb_asio::error::timed_out)
        return false;
      if (ec) return true;
    }
  }

 private:
  lb_asio::io_context io_;
  lb_asio::ip::tcp::socket socket_{io_};
  lb_beast::flat_buffer buffer_;
};

// The text of the `chat-stream` events among `events`, joined in order.
inline std::string streamed_text(const std::vector<nlohmann::json>& events) {
  std::string text;
  for (const auto& e : events)
    if (e.value("event", "") == "chat-stream") text += e["payload"]["content"].get<std::string>();
  return text;
}

// A WebSocket to the event endpoint. `status()` is 101 when the handshake succeeded, else the
// HTTP status of the refusal.
class EventClient {
 public:
  EventClient(int port, const std::string& target,
              const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    namespace ws = lb_beast::websocket;
    ws_.next_layer().connect({lb_asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    set_receive_timeout(ws_.next_layer().native_handle(), std::chrono::seconds(10));
    ws_.read_message_max(256ull * 1024 * 1024);  // events may carry large payloads
    ws_.set_option(ws::stream_base::decorator([headers](ws::request_type& req) {
      for (auto& [k, v] : headers) req.set(k, v);
    }));
    ws::response_type res;
    lb_beast::error_code ec;
    ws_.handshake(res, "127.0.0.1:" + std::to_string(port), target, ec);
    status_ = static_cast<int>(res.result_int());
    open_ = !ec;
  }

  int status() const { return status_; }
  bool open() const { return open_; }

  // The next text message, or nothing when the connection ended or nothing came in time.
  // The local model server status that the program reports by itself once after start-up
  // may arrive at any moment, so it is skipped: tests read the events they caused.
  std::optional<std::string> read() {
    while (open_) {
      lb_beast::flat_buffer buf;
      lb_beast::error_code ec;
      ws_.read(buf, ec);
      if (ec) {
        open_ = false;
        break;
      }
      std::string text = lb_beast::buffers_to_string(buf.data());
      if (!text.starts_with(R"({"event":"ollama-status",)")) return text;
    }
    return std::nullopt;
  }

  // The payload of the next event named `name` (others are passed over), or null when the
  // connection ended or none came among the next 500 events.
  nlohmann::json next_payload(const std::string& name) {
    for (int i = 0; i < 500; ++i) {
      auto text = read();
      if (!text) return nullptr;
      nlohmann::json e = nlohmann::json::parse(*text);
      if (e.value("event", "") == name) return e["payload"];
    }
    return nullptr;
  }

  // Every event up to and including the first one named `until` (all that came, when it never
  // does).
  std::vector<nlohmann::json> events_until(const std::string& until) {
    std::vector<nlohmann::json> seen;
    while (auto text = read()) {
      seen.push_back(nlohmann::json::parse(*text));
      if (seen.back().value("event", "") == until) break;
    }
    return seen;
  }

  void close() {
    lb_beast::error_code ec;
    if (open_) ws_.close(lb_beast::websocket::close_code::normal, ec);
    open_ = false;
  }

 private:
  lb_asio::io_context io_;
  lb_beast::websocket::stream<lb_asio::ip::tcp::socket> ws_{io_};
  int status_ = 0;
  bool open_ = false;
};

}  // namespace orlo::testing

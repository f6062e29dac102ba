#pragma once
// A small real WebSocket server (Boost.Beast) on 127.0.0.1 for tests of clients: it records the
// upgrade request of every connection and every text frame received, and lets the test send
// frames, close a connection with a close frame, drop it without one, refuse upgrades with an
// HTTP status, or stop reading (so pings go unanswered).
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace orlo::testing {

class WsServer {
 public:
  WsServer();
  ~WsServer();
  WsServer(const WsServer&) = delete;

  int port() const;
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

  // From now on, upgrades are answered with this HTTP status (0: accepted again).
  void refuse_with(int status);
  // From now on, accepted connections are never read (pings go unanswered, frames pile up).
  void stop_reading(bool on);
  // From now on, requests are read but never answered (a handshake that hangs).
  void hang_handshakes(bool on);
  // From now on, accepted connections are closed at once with a close frame (code 1000).
  void close_at_once(bool on);
  // From now on, upgrades are answered only after `delay`.
  void delay_handshakes(std::chrono::milliseconds delay);

  // The request targets (path and query) of every upgrade request, refused ones included.
  std::vector<std::string> targets() const;
  // Connections accepted so far.
  std::size_t accepted() const;
  // When each connection was accepted, in order.
  std::vector<std::chrono::steady_clock::time_point> accept_times() const;
  // Text frames received, over all connections, in order.
  std::vector<std::string> frames() const;

  bool wait_accepted(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  bool wait_requests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  bool wait_frames(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  // The newest connection is the one whose upgrade was asked for last, whenever its handshake
  // ended. Waits until it has been closed by the client or the server.
  bool wait_closed(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  // On the newest accepted connection: sends a text frame; false when none is open.
  bool send(const std::string& text);
  // Sends a close frame on the newest connection.
  void close();
  // Closes the newest connection's socket without a close frame.
  void drop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orlo::testing

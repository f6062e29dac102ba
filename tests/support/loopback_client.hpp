#pragma once
// Real clients of the loopback host for tests and benchmarks: a keep-alive HTTP/1.1
// connection and an event WebSocket (blocking, with a receive time-out so that a missing
// answer fails instead of hanging). Boost.Beast stays in loopback_client.cpp: the many tests
// that include this compile without it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orlo::testing {

struct HttpAnswer {
  int status = 0;
  std::string body;
  std::string header(const std::string& name) const;
  std::vector<std::pair<std::string, std::string>> headers;
};

// One connection reused for every request (keep-alive).
class KeepAliveClient {
 public:
  KeepAliveClient(int port, std::string token);
  ~KeepAliveClient();

  HttpAnswer post(const std::string& target, std::string body);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A bare connection for requests no well-behaved client sends: raw bytes in, the answer (if
// any) parsed, and a way to see when the host closes the connection.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();

  void send(const std::string& bytes);
  // The next answer; status 0 when the connection ended (or nothing came in ten seconds).
  HttpAnswer read_answer();
  // Reads and drops input until the host closes the connection; false when it stays open for
  // `limit`.
  bool closed_within(std::chrono::milliseconds limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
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
              const std::vector<std::pair<std::string, std::string>>& headers = {});
  ~EventClient();

  int status() const { return status_; }
  bool open() const { return open_; }
  // Every message read so far, those `read` skips included.
  std::uint64_t received() const { return received_; }

  // The next text message, or nothing when the connection ended or nothing came in time.
  // The local model server status that the program reports by itself once after start-up
  // may arrive at any moment, so it is skipped: tests read the events they caused.
  std::optional<std::string> read();

  // The payload of the next event named `name` (others are passed over), or null when the
  // connection ended or none came among the next 500 events.
  nlohmann::json next_payload(const std::string& name);

  // Every event up to and including the first one named `until` (all that came, when it never
  // does).
  std::vector<nlohmann::json> events_until(const std::string& until);

  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int status_ = 0;
  bool open_ = false;
  std::uint64_t received_ = 0;
};

}  // namespace orlo::testing

#pragma once
// A small real HTTP/1.1 server on 127.0.0.1 for tests that need an outside service: each
// request is handed to the test's handler on the server's thread.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orlo::testing {

struct HttpRequest {
  std::string method;
  std::string target;                          // path and query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  // Every header line as sent: names in their own case, in order, repeated names kept.
  std::vector<std::pair<std::string, std::string>> header_lines;
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // wait before answering (time-out tests)
  // A streamed answer: when set, the body goes out with chunked transfer encoding, each
  // `write` flushed to the socket at once (false once the client is gone). The function may
  // block to hold the stream open; the body ends when it returns, and `body` is not used.
  std::function<void(const std::function<bool(std::string_view)>& write)> stream;
  bool break_off = false;  // the streamed body ends without its last chunk: the connection is cut
};

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  explicit HttpServer(Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Requests received so far, in order.
  std::vector<HttpRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace orlo::testing

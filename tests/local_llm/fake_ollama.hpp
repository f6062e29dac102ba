#pragma once
// A local model server for tests: a real HTTP server on loopback speaking the server's API,
// with the program's fixed origin pointed at it for the life of the fixture. Each endpoint
// answers from a handler the test sets; streamed answers are given as the exact pieces to
// send, so lines and characters can be cut anywhere.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/http_server.hpp"
#include "util/build_config.hpp"

namespace orlo::testing {

// A streamed answer sent piece by piece.
inline HttpResponse pieces(std::vector<std::string> parts, int status = 200) {
  HttpResponse r;
  r.status = status;
  r.content_type = "application/x-ndjson";
  r.stream = [parts = std::move(parts)](const std::function<bool(std::string_view)>& write) {
    for (const auto& p : parts)
      if (!write(p)) return;
  };
  return r;
}

// A streamed answer whose pieces go out `gap` apart, the first one too: a model that loads and
// writes slowly, or a slow download.
inline HttpResponse trickle(std::vector<std::string> parts, std::chrono::milliseconds gap) {
  HttpResponse r = pieces({});
  r.stream = [parts = std::move(parts), gap](const std::function<bool(std::string_view)>& write) {
    for (const auto& p : parts) {
      std::this_thread::sleep_for(gap);
      if (!write(p)) return;
    }
  };
  return r;
}

class FakeOllama {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  FakeOllama() : saved_(build_config()) {
    build_config().ollama_origin = server_.origin();
    build_config().ollama_probe_timeout = std::chrono::milliseconds(300);
  }
  ~FakeOllama() { build_config() = saved_; }

  // For a program started by the test (`ollama_origin` in its overrides).
  std::string origin() const { return server_.origin(); }

  // The handler of one path ("/api/chat"); a path without one answers 404.
  void on(const std::string& path, Handler h) {
    std::lock_guard lk(mu_);
    handlers_[path] = std::move(h);
  }
  std::vector<HttpRequest> requests(const std::string& path) const {
    std::vector<HttpRequest> out;
    for (auto& r : server_.requests())
      if (r.target == path) out.push_back(r);
    return out;
  }

 private:
  HttpResponse answer(const HttpRequest& req) {
    Handler h;
    {
      std::lock_guard lk(mu_);
      auto it = handlers_.find(req.target);
      if (it == handlers_.end()) return {404, "404 page not found", "text/plain"};
      h = it->second;
    }
    return h(req);
  }

  BuildConfig saved_;
  std::mutex mu_;
  std::map<std::string, Handler> handlers_;
  HttpServer server_{[this](const HttpRequest& r) { return answer(r); }};
};

}  // namespace orlo::testing

#pragma once
// A cloud model provider for tests: a real HTTP server on loopback that answers each request
// with the next scripted answer (the last one repeats), given as the exact pieces to send so
// that lines and multi-byte characters can be cut anywhere. Both endpoints of the program
// are pointed at it for the life of the fixture.
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/http_server.hpp"
#include "util/build_config.hpp"

namespace orlo::testing {

// A server-sent-events answer sent piece by piece.
inline HttpResponse sse_pieces(std::vector<std::string> parts, int status = 200) {
  HttpResponse r;
  r.status = status;
  r.content_type = "text/event-stream";
  r.stream = [parts = std::move(parts)](const std::function<bool(std::string_view)>& write) {
    for (const auto& p : parts)
      if (!write(p)) return;
  };
  return r;
}

// "data: {json}\n\n"
inline std::string data_line(const nlohmann::json& event) { return "data: " + event.dump() + "\n\n"; }

class FakeProvider {
 public:
  using Script = std::function<HttpResponse(const HttpRequest&)>;

  FakeProvider() : saved_(build_config()) {
    build_config().anthropic_messages_url = url();
    build_config().openai_chat_url = url();
  }
  ~FakeProvider() { build_config() = saved_; }

  std::string url() const { return server_.origin() + "/v1/stream"; }
  void answer(std::vector<Script> script) {
    std::lock_guard lk(mu_);
    script_ = std::move(script);
    next_ = 0;
  }
  std::vector<HttpRequest> requests() const { return server_.requests(); }
  nlohmann::json body(std::size_t i) const { return nlohmann::json::parse(requests().at(i).body); }

 private:
  HttpResponse respond(const HttpRequest& req) {
    Script s;
    {
      std::lock_guard lk(mu_);
      if (script_.empty()) return {404, "no script", "text/plain"};
      s = script_[std::min(next_++, script_.size() - 1)];
    }
    return s(req);
  }

  BuildConfig saved_;
  std::mutex mu_;
  std::vector<Script> script_;
  std::size_t next_ = 0;
  HttpServer server_{[this](const HttpRequest& r) { return respond(r); }};
};

}  // namespace orlo::testing

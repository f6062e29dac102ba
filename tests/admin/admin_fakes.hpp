#pragma once
// Local stand-ins for the administration console's two services, each a real HTTP server on
// 127.0.0.1 that records every request:
// - AdminApiFake: the administration API under "/api/orlo/admin" (the default address under
//   the backend base URL) with a tool registry, memories that can be added, searched and
//   deleted, conversations with details, and the health; any path can be scripted to answer
//   a given status (or after a delay) instead.
// - IntelligenceFake: one report per tool key, {"data": {"report": key}} unless scripted.
// `refused_origin()` is an address where nothing listens.
#include <boost/asio.hpp>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/http_server.hpp"

namespace orlo::testing {

// An origin on 127.0.0.1 whose port was just free: connecting to it is refused.
inline std::string refused_origin() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const int port = a.local_endpoint().port();
  a.close();
  return "http://127.0.0.1:" + std::to_string(port);
}

class AdminApiFake {
 public:
  using json = nlohmann::json;
  static constexpr const char* kPrefix = "/api/orlo/admin";

  AdminApiFake() : server_([this](const HttpRequest& r) { return answer(r); }) {}

  // The backend base URL whose default administration address is this fake.
  std::string origin() const { return server_.origin(); }
  std::string api_url() const { return origin() + kPrefix; }

  // `method path` (path below the prefix, query included) answers `response` from now on.
  void script(const std::string& method, const std::string& path, HttpResponse response) {
    std::lock_guard lk(mu_);
    scripted_[method + " " + path] = std::move(response);
  }
  void set_conversations(json listing) {
    std::lock_guard lk(mu_);
    conversations_ = std::move(listing);
  }
  void set_memories(json list) {
    std::lock_guard lk(mu_);
    memories_ = std::move(list);
  }

  std::vector<HttpRequest> requests() const { return server_.requests(); }
  // Requests whose target (below the prefix) and method match.
  std::vector<HttpRequest> requests_to(const std::string& method, const std::string& path) const {
    std::vector<HttpRequest> out;
    for (auto& r : server_.requests())
      if (r.method == method && r.target == kPrefix + path) out.push_back(r);
    return out;
  }

 private:
  static HttpResponse ok(const json& body, int status = 200) { return {.status = status, .body = body.dump()}; }

  HttpResponse answer(const HttpRequest& r) {
    std::lock_guard lk(mu_);
    if (r.target.rfind(kPrefix, 0) != 0) return {.status = 404, .body = "", .content_type = "text/plain"};
    const std::string path = r.target.substr(std::string(kPrefix).size());
    if (auto it = scripted_.find(r.method + " " + path); it != scripted_.end()) return it->second;
    if (r.method == "GET" && path == "/tools/") return ok({{"tools", {{{"name", "reindex"}}}}});
    if (r.method == "GET" && path == "/system/health/") return ok({{"status", "ok"}});
    if (r.method == "GET" && path == "/memory/") return ok(memories_);
    if (r.method == "POST" && path == "/memory/") {
      json m = json::parse(r.body);
      m["id"] = "m" + std::to_string(++next_memory_);
      memories_.push_back(m);
      return ok(m, 201);
    }
    if (r.method == "POST" && path == "/memory/search/") {
      const std::string q = json::parse(r.body).value("query", "");
      json hits = json::array();
      for (auto& m : memories_)
        if (m.value("content", "").find(q) != std::string::npos) hits.push_back(m);
      return ok({{"results", hits}});
    }
    if (r.method == "GET" && path == "/conversations/") return ok(conversations_);
    const std::string conv = "/conversations/";
    if (path.rfind(conv, 0) == 0 && path.size() > conv.size() && path.back() == '/') {
      const std::string id = path.substr(conv.size(), path.size() - conv.size() - 1);
      if (r.method == "GET") return ok({{"id", id}, {"messages", json::array({"hello"})}});
      if (r.method == "DELETE") return {.status = 204, .body = ""};
    }
    if (r.method == "DELETE" && path.rfind("/memory/", 0) == 0) return {.status = 204, .body = ""};
    return {.status = 404, .body = "{\"detail\":\"not found\"}"};
  }

  std::mutex mu_;
  std::map<std::string, HttpResponse> scripted_;
  json conversations_ = json::array({{{"id", "a"}}, {{"id", "b"}}});
  json memories_ = json::array();
  int next_memory_ = 0;
  HttpServer server_;  // last: its threads stop before the data goes
};

class IntelligenceFake {
 public:
  using json = nlohmann::json;

  IntelligenceFake() : server_([this](const HttpRequest& r) { return answer(r); }) {}

  std::string origin() const { return server_.origin(); }
  // The tool `key` answers `response` from now on.
  void script(const std::string& key, HttpResponse response) {
    std::lock_guard lk(mu_);
    scripted_[key] = std::move(response);
  }
  // Every tool answers `response` from now on (scripted keys keep theirs).
  void script_all(HttpResponse response) {
    std::lock_guard lk(mu_);
    all_ = std::move(response);
  }
  std::vector<HttpRequest> requests() const { return server_.requests(); }

 private:
  HttpResponse answer(const HttpRequest& r) {
    std::lock_guard lk(mu_);
    const std::string head = "/orlo/tools/", tail = "/execute";
    if (r.method != "POST" || r.target.rfind(head, 0) != 0 || !r.target.ends_with(tail))
      return {.status = 404, .body = ""};
    const std::string key = r.target.substr(head.size(), r.target.size() - head.size() - tail.size());
    if (auto it = scripted_.find(key); it != scripted_.end()) return it->second;
    if (all_) return *all_;
    return {.status = 200, .body = json{{"data", {{"report", key}}}}.dump()};
  }

  std::mutex mu_;
  std::map<std::string, HttpResponse> scripted_;
  std::optional<HttpResponse> all_;
  HttpServer server_;
};

}  // namespace orlo::testing

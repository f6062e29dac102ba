#pragma once
// The maker's web service stood in for by a local HTTP server: answers scripted per method and
// target (each answer used once, the last one repeated), 404 for anything unscripted, and every
// request recorded. `serve_business` scripts a whole account's business data for the sync.
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/http_server.hpp"

namespace orlo::testing {

class FakeService {
 public:
  using json = nlohmann::json;

  FakeService() : server_([this](const HttpRequest& r) { return answer(r); }) {}

  std::string origin() const { return server_.origin(); }

  // Answers for `method target` (target: path and query), in order; the last one repeats.
  void on(const std::string& method, const std::string& target, std::vector<HttpResponse> answers) {
    std::lock_guard lk(mu_);
    routes_[method + " " + target] = Route{std::move(answers), 0};
  }
  void on_json(const std::string& method, const std::string& target, const json& body, int status = 200) {
    on(method, target, {HttpResponse{.status = status, .body = body.dump()}});
  }

  // Runs `hook` on each request's own thread before it is answered, outside the fake's lock
  // (a test that counts the requests in flight, or holds them).
  void before_answer(std::function<void(const HttpRequest&)> hook) {
    std::lock_guard lk(mu_);
    hook_ = std::move(hook);
  }

  std::vector<HttpRequest> requests() const { return server_.requests(); }
  std::vector<HttpRequest> requests_to(std::string_view method, std::string_view target) const {
    std::vector<HttpRequest> out;
    for (auto& r : server_.requests())
      if (r.method == method && r.target == target) out.push_back(r);
    return out;
  }

  // The business data of `clients` clients, each with the products "seo", "pipewise" and
  // "uptime-sentinel": two metrics, three alerts (critical uptime, warning, info), one insight,
  // seven new leads; plus three global insights, three activity items and one report per
  // product.
  void serve_business(int clients) {
    json list = json::array();
    for (int i = 0; i < clients; ++i) {
      const std::string id = client_id(i);
      json client = {{"id", id},
                     {"name", "Client " + std::to_string(i)},
                     {"domain", id + ".example"},
                     {"plan", "Pro"},
                     {"products", {"seo", "pipewise", "uptime-sentinel"}},
                     {"status", "healthy"}};
      list.push_back({{"client", client}});
      on_json("GET", "/api/orlo/clients/" + id + "/summary/",
              {{"client", client},
               {"metrics",
                {{{"label", "Visits"}, {"value", "1200"}, {"change", 4.5}, {"period", "30d"}, {"product", "seo"}},
                 {{"label", "Leads"}, {"value", "7"}, {"period", "30d"}, {"product", "pipewise"}}}},
               {"alerts",
                {{{"severity", "critical"},
                  {"message", id + " is down"},
                  {"product", "uptime-sentinel"},
                  {"timestamp", "2025-01-31T09:00:00+00:00"}},
                 {{"severity", "warning"}, {"message", "Rankings fell"}, {"product", "seo"}},
                 {{"severity", "info"}, {"message", "Report ready"}, {"product", "seo"}}}}});
      on_json("GET", "/api/orlo/insights/?client_id=" + id, json::array({insight("ins-" + id)}));
      json leads = json::array();
      for (int l = 0; l < 7; ++l)
        leads.push_back({{"id", id + "-lead-" + std::to_string(l)},
                         {"name", "Lead " + std::to_string(l)},
                         {"email", "lead" + std::to_string(l) + "@example.com"},
                         {"status", "new"},
                         {"score", 50 + l},
                         {"value", 100.5},
                         {"created_at", "2025-01-0" + std::to_string(l + 1) + "T10:00:00+00:00"}});
      on_json("GET", "/api/orlo/leads/?client_id=" + id, {{"leads", leads}});
    }
    on_json("GET", "/api/orlo/clients/?scope=personal", list);
    on_json("GET", "/api/orlo/insights/", json::array({insight("g1"), insight("g2"), insight("g3")}));
    json activity = json::array();
    for (int a = 0; a < 3; ++a)
      activity.push_back({{"id", "act-" + std::to_string(a)},
                          {"product", "seo"},
                          {"event_type", "crawl"},
                          {"summary", "Crawled"},
                          {"occurred_at", "2099-01-01T00:00:0" + std::to_string(a) + "+00:00"}});
    on_json("GET", "/api/orlo/sync/", {{"activity", activity}});
    for (const char* product : {"seo", "pipewise", "uptime-sentinel"})
      on_json("GET", std::string("/api/orlo/query/") + product + "/report/",
              {{"product", product},
               {"product_label", product},
               {"report_type", "monthly"},
               {"generated_at", "2025-01-31T09:00:00+00:00"},
               {"sections", {{{"title", "Summary"}, {"content_type", "text"}, {"data", "All good"}}}}});
  }

  static std::string client_id(int i) { return "c" + std::to_string(i); }

  // The requests a full sync of `serve_business(clients)` makes, in order.
  static std::vector<std::string> business_targets(int clients) {
    std::vector<std::string> out{"/api/orlo/clients/?scope=personal"};
    for (int i = 0; i < clients; ++i) out.push_back("/api/orlo/clients/" + client_id(i) + "/summary/");
    out.push_back("/api/orlo/sync/");
    out.push_back("/api/orlo/insights/");
    for (int i = 0; i < clients; ++i) out.push_back("/api/orlo/insights/?client_id=" + client_id(i));
    for (int i = 0; i < clients; ++i)
      for (const char* product : {"seo", "pipewise", "uptime-sentinel"})
        out.push_back(std::string("/api/orlo/query/") + product + "/report/");
    for (int i = 0; i < clients; ++i) out.push_back("/api/orlo/leads/?client_id=" + client_id(i));
    return out;
  }

 private:
  struct Route {
    std::vector<HttpResponse> answers;
    std::size_t next = 0;
  };

  static json insight(const std::string& id) {
    return {{"id", id},         {"category", "growth"}, {"title", "Title " + id},     {"description", "Why"},
            {"product", "seo"}, {"impact", "high"},     {"suggested_action", nullptr}};
  }

  HttpResponse answer(const HttpRequest& r) {
    std::function<void(const HttpRequest&)> hook;
    HttpResponse out{.status = 404, .body = "no such route", .content_type = "text/plain"};
    {
      std::lock_guard lk(mu_);
      hook = hook_;
      auto it = routes_.find(r.method + " " + r.target);
      if (it != routes_.end() && !it->second.answers.empty()) {
        Route& route = it->second;
        out = route.answers[std::min(route.next, route.answers.size() - 1)];
        ++route.next;
      }
    }
    if (hook) hook(r);
    return out;
  }

  std::mutex mu_;
  std::map<std::string, Route> routes_;
  std::function<void(const HttpRequest&)> hook_;
  HttpServer server_;  // last: its threads stop before the routes go
};

}  // namespace orlo::testing

#pragma once
// Records the events an application emits, for in-process tests.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace orlo::testing {

class EventRecorder : public shell::EventSink {
 public:
  using json = nlohmann::json;

  static std::shared_ptr<EventRecorder> attach(shell::App& app) {
    auto r = std::make_shared<EventRecorder>();
    app.add_event_sink(r);
    return r;
  }

  void deliver(const std::string& envelope_json) override {
    std::lock_guard lk(mu_);
    events_.push_back(json::parse(envelope_json));
    cv_.notify_all();
  }

  // The payloads of the events named `name`, in emission order.
  std::vector<json> payloads(const std::string& name) const {
    std::lock_guard lk(mu_);
    std::vector<json> out;
    for (auto& e : events_)
      if (e["event"] == name) out.push_back(e["payload"]);
    return out;
  }
  std::size_t count(const std::string& name) const { return payloads(name).size(); }

  // Waits until `n` events named `name` were seen; false on time-out.
  bool wait_for(const std::string& name, std::size_t n = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] {
      std::size_t seen = 0;
      for (auto& e : events_)
        if (e["event"] == name) ++seen;
      return seen >= n;
    });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<json> events_;
};

}  // namespace orlo::testing

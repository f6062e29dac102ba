#pragma once
// A recording event sink: every event an application emits, in emission order, with a wait
// for the events a test expects.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/runtime.hpp"

namespace orlo::testing {

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
  bool on_worker = false;  // emitted on a worker of the shared run time
};

class EventRecorder : public shell::EventSink {
 public:
  // Registers a new recorder with the application.
  static std::shared_ptr<EventRecorder> attach(shell::App& app) {
    auto r = std::make_shared<EventRecorder>();
    app.add_event_sink(r);
    return r;
  }

  void deliver(const std::string& envelope_json) override {
    auto envelope = nlohmann::json::parse(envelope_json);
    std::lock_guard lk(mu_);
    events_.push_back({envelope.at("event").get<std::string>(), envelope.at("payload"),
                       shell::shared_runtime().on_worker_thread()});
    cv_.notify_all();
  }

  std::vector<RecordedEvent> events() const {
    std::lock_guard lk(mu_);
    return events_;
  }
  // The events with that name, in order.
  std::vector<nlohmann::json> named(const std::string& name) const {
    std::lock_guard lk(mu_);
    std::vector<nlohmann::json> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e.payload);
    return out;
  }
  std::size_t count(const std::string& name) const { return named(name).size(); }
  // How many events of that name were emitted on a worker of the shared run time.
  std::size_t count_on_workers(const std::string& name) const {
    std::lock_guard lk(mu_);
    std::size_t n = 0;
    for (const auto& e : events_) n += e.name == name && e.on_worker;
    return n;
  }
  // Waits until `count` events of that name have arrived; false when they did not in time.
  bool wait_for(const std::string& name, std::size_t count = 1,
                std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] {
      std::size_t n = 0;
      for (const auto& e : events_) n += e.name == name;
      return n >= count;
    });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
};

}  // namespace orlo::testing

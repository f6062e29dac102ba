#pragma once
// Captures what one module logger writes, for tests that check a log line.
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/log.hpp"
#include "util/log_tap.hpp"

namespace orlo::testing {

// Records what one module logger writes while it lives. It listens beside the log output
// instead of changing the logger's sinks, which other threads may be logging through.
class LogCapture {
 public:
  explicit LogCapture(std::string_view module) : sink_(std::make_shared<Sink>(logger(module)->name())) {
    add_log_tap(sink_);
  }
  ~LogCapture() { remove_log_tap(sink_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() { return sink_->lines(); }
  std::string all() {
    std::string out;
    for (auto& l : lines()) out += l;
    return out;
  }

 private:
  // The last lines of one logger, formatted "level text".
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    explicit Sink(std::string name) : name_(std::move(name)) {
      set_formatter_(std::make_unique<spdlog::pattern_formatter>("%l %v", spdlog::pattern_time_type::local, ""));
    }
    std::vector<std::string> lines() {
      std::lock_guard lk(mutex_);
      return {kept_.begin(), kept_.end()};
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      if (std::string_view(msg.logger_name.data(), msg.logger_name.size()) != name_) return;
      spdlog::memory_buf_t buf;
      formatter_->format(msg, buf);
      kept_.emplace_back(buf.data(), buf.size());
      if (kept_.size() > 256) kept_.pop_front();
    }
    void flush_() override {}

   private:
    std::string name_;
    std::deque<std::string> kept_;
  };

  std::shared_ptr<Sink> sink_;
};

}  // namespace orlo::testing

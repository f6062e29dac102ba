#include "util/log.hpp"

#include <spdlog/sinks/dist_sink.h>

#include <map>
#include <mutex>

#include "util/log_tap.hpp"

namespace orlo {

namespace {

// Every module logger holds the same two sinks for its whole life: the log output and the taps.
// Both are distributing sinks with a lock of their own, so what they forward to can change
// while other threads log (a logger's own sink list cannot).
struct Loggers {
  std::mutex mu;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> output = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<spdlog::sinks::dist_sink_mt> taps = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> by_module;
};

Loggers& loggers() {
  static Loggers* l = new Loggers();  // outlives every static that might log at exit
  return *l;
}

std::shared_ptr<spdlog::logger> make_logger(const std::string& name, const Loggers& l) {
  auto lg = std::make_shared<spdlog::logger>(name, spdlog::sinks_init_list{l.output, l.taps});
  lg->set_level(spdlog::level::info);
  lg->flush_on(spdlog::level::trace);
  return lg;
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(std::string_view module) {
  std::string name = module.empty() ? "orlo_desktop_lib" : "orlo_desktop_lib::" + std::string(module);
  auto& l = loggers();
  std::lock_guard lk(l.mu);
  auto it = l.by_module.find(name);
  if (it != l.by_module.end()) return it->second;
  auto lg = make_logger(name, l);
  l.by_module.emplace(name, lg);
  return lg;
}

void install_log_output(std::shared_ptr<spdlog::sinks::sink> sink) {
  auto& l = loggers();
  std::lock_guard lk(l.mu);
  l.output->set_sinks({std::move(sink)});
  static std::once_flag root_once;
  // Records of libraries without a module path.
  std::call_once(root_once, [&] { spdlog::set_default_logger(make_logger("", l)); });
}

void add_log_tap(std::shared_ptr<spdlog::sinks::sink> sink) { loggers().taps->add_sink(std::move(sink)); }

void remove_log_tap(const std::shared_ptr<spdlog::sinks::sink>& sink) { loggers().taps->remove_sink(sink); }

}  // namespace orlo

#include "util/log.hpp"

#include <map>
#include <mutex>

namespace orlo {

namespace {

struct Loggers {
  std::mutex mu;
  std::shared_ptr<spdlog::sinks::sink> sink;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> by_module;
};

Loggers& loggers() {
  static Loggers* l = new Loggers();  // outlives every static that might log at exit
  return *l;
}

std::shared_ptr<spdlog::logger> make_logger(const std::string& name, std::shared_ptr<spdlog::sinks::sink> sink) {
  auto lg = sink ? std::make_shared<spdlog::logger>(name, sink) : std::make_shared<spdlog::logger>(name);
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
  auto lg = make_logger(name, l.sink);
  l.by_module.emplace(name, lg);
  return lg;
}

void install_log_output(std::shared_ptr<spdlog::sinks::sink> sink) {
  auto& l = loggers();
  std::lock_guard lk(l.mu);
  l.sink = sink;
  for (auto& [name, lg] : l.by_module) {
    lg->sinks().clear();
    lg->sinks().push_back(sink);
  }
  auto root = make_logger("", sink);
  spdlog::set_default_logger(root);  // records of libraries without a module path
}

}  // namespace orlo

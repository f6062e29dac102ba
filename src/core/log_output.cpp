#include "core/log_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <map>

#include "account/telemetry.hpp"
#include "core/log.hpp"
#include "shell/store.hpp"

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

// Opens the log file for the owner alone (0600), also when an earlier version made it 0644.
std::FILE* open_private(const std::filesystem::path& path, bool truncate) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND), 0600);
  if (fd < 0) return nullptr;
  (void)::fchmod(fd, 0600);
  std::FILE* f = ::fdopen(fd, truncate ? "wb" : "ab");
  if (!f) ::close(fd);
  return f;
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

namespace core {

LogOutput::LogOutput(std::filesystem::path file, std::FILE* out) : path_(std::move(file)), out_(out) {}

LogOutput::~LogOutput() {
  if (file_) std::fclose(file_);
}

void LogOutput::sink_it_(const spdlog::details::log_msg& msg) {
  if (msg.level < spdlog::level::info) return;
  // The line is the message alone, formatted once for both outputs.
  std::string line(msg.payload.data(), msg.payload.size());
  line += '\n';
  if (out_) {
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
  }
  write_file(line);
  if (msg.level == spdlog::level::err) {
    std::string module(msg.logger_name.data(), msg.logger_name.size());
    account::queue_telemetry_log("ERROR", std::string(msg.payload.data(), msg.payload.size()),
                                 module.empty() ? "unknown" : module);
  }
}

void LogOutput::flush_() {
  if (out_) std::fflush(out_);
}

void LogOutput::write_file(const std::string& line) {
  if (path_.empty()) return;
  std::error_code ec;
  if (!file_) {
    // The log folder is as private as the rest of the data folder (0700), also when an earlier
    // version made it 0755.
    (void)shell::create_private_dirs(path_.parent_path());
    std::filesystem::permissions(path_.parent_path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    file_ = open_private(path_, false);
    if (!file_) {
      std::cerr << "log file could not be opened: " << path_ << "\n";
      return;
    }
    auto sz = std::filesystem::file_size(path_, ec);
    size_ = ec ? 0 : sz;
    // A file already at the limit is begun anew before the run's first line.
    if (size_ >= kLogFileLimit) size_ = kLogFileLimit + 1;
  }
  if (size_ != 0 && size_ + line.size() > kLogFileLimit) {
    // Keep one file: delete it and begin an empty one of the same name.
    std::fclose(file_);
    std::filesystem::remove(path_, ec);
    file_ = open_private(path_, true);
    size_ = 0;
    if (!file_) {
      std::cerr << "log file could not be rotated: " << path_ << "\n";
      return;
    }
  }
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0) {
    std::cerr << "log file write failed: " << path_ << "\n";
    return;
  }
  size_ += line.size();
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

namespace {

class LogPlugin : public shell::Plugin {
 public:
  std::string name() const override { return "log"; }
  void init(shell::App& app) override {
    auto dir = app.app_log_dir();
    std::filesystem::path file = dir ? *dir / (app.context().product_name + ".log") : std::filesystem::path();
    install_log_output(std::make_shared<LogOutput>(file));
  }
  bool handle(const std::string&, shell::Invocation&) override { return false; }
};

}  // namespace

std::unique_ptr<shell::Plugin> log_plugin() { return std::make_unique<LogPlugin>(); }

}  // namespace core
}  // namespace orlo

#include "core/log_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "account/telemetry.hpp"
#include "shell/store.hpp"
#include "util/log.hpp"

namespace orlo {

namespace core {

namespace {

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

std::string cap_log_record(std::string_view text) {
  if (text.size() <= kLogRecordLimit) return std::string(text);
  std::size_t cut = kLogRecordLimit;
  // Back to the first byte of the character the limit falls in (continuation bytes are 10xxxxxx).
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "\u2026 [cut from " + std::to_string(text.size()) + " bytes]";
}

LogOutput::LogOutput(std::filesystem::path file, std::FILE* out) : path_(std::move(file)), out_(out) {}

LogOutput::~LogOutput() {
  if (file_) std::fclose(file_);
}

void LogOutput::sink_it_(const spdlog::details::log_msg& msg) {
  if (msg.level < spdlog::level::info) return;
  // The line is the message alone, formatted once for both outputs.
  std::string line = cap_log_record(std::string_view(msg.payload.data(), msg.payload.size()));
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

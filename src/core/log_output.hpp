#pragma once
// The log output: every record of level info and above goes, as its bare message, to
// standard output and to "ORLO Desktop.log" in the log directory; error records are also
// handed to the telemetry queue.
#include <spdlog/sinks/base_sink.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "shell/app.hpp"

namespace orlo::core {

inline constexpr std::uintmax_t kLogFileLimit = 40000;
// One record's message is cut to this many bytes (on a character boundary, the cut marked),
// so that one huge message cannot fill the file alone.
inline constexpr std::size_t kLogRecordLimit = 4000;

// `text` itself when within the limit; else its first bytes up to a character boundary,
// followed by "… [cut from N bytes]".
std::string cap_log_record(std::string_view text);

class LogOutput : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // `file` is opened on the first write; `out` is standard output unless a test passes another.
  LogOutput(std::filesystem::path file, std::FILE* out = stdout);
  ~LogOutput() override;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  void write_file(const std::string& line);

  std::filesystem::path path_;
  std::FILE* out_;
  std::FILE* file_ = nullptr;
  std::uintmax_t size_ = 0;
};

// The shell's "log" plugin: installs the log output into the application's log directory.
std::unique_ptr<shell::Plugin> log_plugin();

}  // namespace orlo::core

#pragma once
// The log output: every record of level info and above goes, as its bare message, to
// standard output and to "ORLO Desktop.log" in the log directory (standard error in its place
// when the file cannot be used); error records are also handed to the telemetry queue.
#include <spdlog/sinks/base_sink.h>

#include <cstdio>
#include <deque>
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
// While the secrets stored before this run are being learnt, lines are held, up to this many
// bytes; beyond it lines are dropped, never written unmasked, and their count is written after
// the held lines. A quit before they are learnt drops the held lines too, and says how many.
inline constexpr std::size_t kHeldLogBytes = 1 << 20;

// `text` itself when within the limit; else its first bytes up to a character boundary,
// followed by "… [cut from N bytes]".
std::string cap_log_record(std::string_view text);

// `text` as one line of the log: every control character but the tab written as an escape
// ("\n", "\x1b"), C1 controls and bytes that are no UTF-8 included, so that a text from a peer
// or a page can neither begin a line of its own nor drive a terminal.
std::string escape_log_text(std::string_view text);

class LogOutput : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // `file` is opened on the first write; `out` is standard output and `fallback`, where the
  // file's lines go once it cannot be used, standard error, unless a test passes others.
  LogOutput(std::filesystem::path file, std::FILE* out = stdout, std::FILE* fallback = stderr);
  ~LogOutput() override;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  struct Record {
    spdlog::level::level_enum level;
    std::string payload;
    std::string module;
  };
  void write_record(const Record& record);
  // Writes the held lines, masked with what is known now.
  void release_held();
  // Drops the held lines, and says how many lines were dropped.
  void drop_held();
  void write_file(const std::string& line);
  // Sends the file's lines to `fallback_` for the rest of the run, saying why once.
  void fall_back(const std::string& reason);

  std::filesystem::path path_;
  std::FILE* out_;
  std::FILE* fallback_;
  std::FILE* file_ = nullptr;
  bool fell_back_ = false;
  std::uintmax_t size_ = 0;
  std::deque<Record> held_;
  std::size_t held_bytes_ = 0;
  std::size_t dropped_ = 0;  // lines past kHeldLogBytes while held
};

// The shell's "log" plugin: installs the log output into the application's log directory.
std::unique_ptr<shell::Plugin> log_plugin();

}  // namespace orlo::core

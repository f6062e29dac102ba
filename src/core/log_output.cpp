#include "core/log_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "account/telemetry.hpp"
#include "shell/store.hpp"
#include "util/known_secrets.hpp"
#include "util/log.hpp"
#include "util/os_error.hpp"
#include "util/utf8.hpp"

namespace orlo {

namespace core {

namespace {

std::string not_regular(mode_t mode) { return std::string("it is ") + file_kind(mode) + ", not a regular file"; }

// Opens the log file for the owner alone (0600), also when an earlier version made it 0644.
// Only a regular file is taken, and nothing waits to take one: opening a named pipe would hold
// the writer until a reader came, and a device may act on being opened or written. The kind is
// checked before the file is opened (without blocking) and again on what was opened.
Result<std::FILE*> open_private(const std::filesystem::path& path, bool truncate) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return fail(not_regular(st.st_mode));
  int fd = ::open(path.c_str(),
                  O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (truncate ? O_TRUNC : O_APPEND), 0600);
  if (fd < 0) return fail(os_error(errno));
  std::optional<std::string> fault;
  if (::fstat(fd, &st) != 0)
    fault = os_error(errno);
  else if (!S_ISREG(st.st_mode))
    fault = not_regular(st.st_mode);
  std::FILE* f = fault ? nullptr : ::fdopen(fd, truncate ? "wb" : "ab");
  if (!fault && !f) fault = os_error(errno);
  if (fault) {
    ::close(fd);
    return fail(*fault);
  }
  (void)::fchmod(fd, 0600);
  return f;
}

void append_hex_escape(std::string& out, unsigned char c) {
  constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

}  // namespace

std::string escape_log_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c >= 0x20 && c < 0x7F) || c == '\t') {
      out += text[i++];
    } else if (c == '\n' || c == '\r') {
      out += c == '\n' ? "\\n" : "\\r";
      ++i;
    } else if (const utf8::Sequence seq = utf8::next(text, i);
               c >= 0x80 && seq.valid && !(seq.code_point >= 0x80 && seq.code_point <= 0x9F)) {
      out.append(text.substr(i, seq.length));
      i += seq.length;
    } else {
      // A C0 or C1 control, DEL, or a byte of no character: each byte as its escape.
      const std::size_t n = seq.valid ? seq.length : 1;
      for (std::size_t k = 0; k < n; ++k) append_hex_escape(out, static_cast<unsigned char>(text[i + k]));
      i += n;
    }
  }
  return out;
}

std::string cap_log_record(std::string_view text) {
  if (text.size() <= kLogRecordLimit) return std::string(text);
  std::size_t cut = kLogRecordLimit;
  // Back to the first byte of the character the limit falls in (continuation bytes are 10xxxxxx).
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "\u2026 [cut from " + std::to_string(text.size()) + " bytes]";
}

LogOutput::LogOutput(std::filesystem::path file, std::FILE* out, std::FILE* fallback)
    : path_(std::move(file)), out_(out), fallback_(fallback) {}

LogOutput::~LogOutput() {
  release_held();
  if (file_) std::fclose(file_);
}

void LogOutput::sink_it_(const spdlog::details::log_msg& msg) {
  if (msg.level < spdlog::level::info) return;
  Record record{msg.level, std::string(msg.payload.data(), msg.payload.size()),
                std::string(msg.logger_name.data(), msg.logger_name.size())};
  if (!secrets_learnt()) {
    // A secret stored before this run may be in the line, unknown yet: the line waits.
    held_bytes_ += record.payload.size();
    held_.push_back(std::move(record));
    while (held_bytes_ > kHeldLogBytes && held_.size() > 1) {
      Record oldest = std::move(held_.front());
      held_.pop_front();
      held_bytes_ -= oldest.payload.size();
      write_record(oldest);
    }
    return;
  }
  release_held();
  write_record(record);
}

void LogOutput::release_held() {
  while (!held_.empty()) {
    Record oldest = std::move(held_.front());
    held_.pop_front();
    write_record(oldest);
  }
  held_bytes_ = 0;
}

void LogOutput::write_record(const Record& record) {
  // The line is the message alone, formatted once for both outputs: the secrets the program
  // holds masked, then its control characters escaped, then cut.
  std::string line = cap_log_record(escape_log_text(mask_known_secrets(record.payload)));
  line += '\n';
  if (out_) {
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
  }
  write_file(line);
  if (record.level == spdlog::level::err)
    account::queue_telemetry_log("ERROR", record.payload, record.module.empty() ? "unknown" : record.module);
}

void LogOutput::flush_() {
  if (secrets_learnt()) release_held();
  if (out_) std::fflush(out_);
}

void LogOutput::fall_back(const std::string& reason) {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  fell_back_ = true;
  if (fallback_)
    std::fprintf(fallback_, "log file cannot be used (%s: %s); log lines go to standard error from now on\n",
                 path_.c_str(), reason.c_str());
}

void LogOutput::write_file(const std::string& line) {
  if (path_.empty()) return;
  if (!fell_back_) {
    if (!file_) {
      // The log folder is as private as the rest of the data folder (0700), also when an earlier
      // version made it 0755.
      std::error_code ec;
      (void)shell::create_private_dirs(path_.parent_path());
      std::filesystem::permissions(path_.parent_path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, ec);
      auto opened = open_private(path_, false);
      if (opened) {
        file_ = *opened;
        struct stat st {};
        size_ = ::fstat(::fileno(file_), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
        // A file already at the limit is begun anew before the run's first line.
        if (size_ >= kLogFileLimit) size_ = kLogFileLimit + 1;
      } else {
        fall_back(opened.error());
      }
    }
    if (file_ && size_ != 0 && size_ + line.size() > kLogFileLimit) {
      // Keep one file: delete it and begin an empty one of the same name.
      std::fclose(file_);
      file_ = nullptr;
      std::error_code ec;
      std::filesystem::remove(path_, ec);
      auto opened = open_private(path_, true);
      size_ = 0;
      if (opened)
        file_ = *opened;
      else
        fall_back(opened.error());
    }
    if (file_) {
      if (std::fwrite(line.data(), 1, line.size(), file_) == line.size() && std::fflush(file_) == 0) {
        size_ += line.size();
        return;
      }
      fall_back(os_error(errno));
    }
  }
  if (fallback_) {
    std::fwrite(line.data(), 1, line.size(), fallback_);
    std::fflush(fallback_);
  }
}

namespace {

class LogPlugin : public shell::Plugin {
 public:
  std::string name() const override { return "log"; }
  void init(shell::App& app) override {
    auto dir = app.app_log_dir();
    std::filesystem::path file = dir ? *dir / (app.context().product_name + ".log") : std::filesystem::path();
    install_log_output(std::make_shared<LogOutput>(file));
    // The lines held while the stored secrets were learnt go out once they are known.
    on_secrets_learnt([] { logger()->flush(); });
  }
  bool handle(const std::string&, shell::Invocation&) override { return false; }
};

}  // namespace

std::unique_ptr<shell::Plugin> log_plugin() { return std::make_unique<LogPlugin>(); }

}  // namespace core
}  // namespace orlo

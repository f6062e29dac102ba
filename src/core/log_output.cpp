#include "core/log_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "account/telemetry.hpp"
#include "shell/store.hpp"
#include "util/files.hpp"
#include "util/lifetime.hpp"
#include "util/log.hpp"
#include "util/os_error.hpp"
#include "util/secrets/known_secrets.hpp"
#include "util/utf8.hpp"

namespace orlo {

namespace core {

namespace {

// The log folder is as private as the rest of the data folder (0700), also when an earlier
// version made it 0755; a link in its place is used as it is, its target's mode left alone.
void make_folder_private(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fchmod(fd, 0700);
  ::close(fd);
}

// Opens the log file for the owner alone (0600), also when an earlier version made it 0644.
// Only a regular file at the log's own path is taken, and nothing waits to take one: a link
// there is not followed (its target is neither written nor changed), opening a named pipe
// would hold the writer until a reader came, and a device may act on being opened or written.
Result<std::FILE*> open_private(const std::filesystem::path& path, bool truncate) {
  ORLO_TRY(int fd, open_for_writing(AT_FDCWD, path.string(), truncate, 0600));
  std::FILE* f = ::fdopen(fd, truncate ? "wb" : "ab");
  if (!f) {
    const int err = errno;
    ::close(fd);
    return fail(os_error(err));
  }
  (void)::fchmod(fd, 0600);
  return f;
}

// Characters written as escapes though they are valid UTF-8: C1 controls; the line and
// paragraph separators, which end a line in an editor; the bidirectional embeddings,
// overrides, isolates and marks, which turn the rest of a line around in an editor or a
// terminal; and the characters that show nothing, in which a line can hide what it says (zero
// width space, soft hyphen, word joiner and the invisible operators, byte order mark,
// interlinear annotation marks, tags).
bool escaped_code_point(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0xAD || cp == 0x061C || cp == 0x200B || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x2069) ||
         cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB) || (cp >= 0xE0000 && cp <= 0xE007F);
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
               c >= 0x80 && seq.valid && !escaped_code_point(seq.code_point)) {
      out.append(text.substr(i, seq.length));
      i += seq.length;
    } else {
      // A control, DEL, a character escaped above or a byte of no character: each byte as its
      // escape.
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
  if (secrets_learnt())
    release_held();
  else
    drop_held();
  if (file_) std::fclose(file_);
}

void LogOutput::sink_it_(const spdlog::details::log_msg& msg) {
  if (msg.level < spdlog::level::info) return;
  Record record{msg.level, std::string(msg.payload.data(), msg.payload.size()),
                std::string(msg.logger_name.data(), msg.logger_name.size())};
  if (!secrets_learnt()) {
    // A secret stored before this run may be in the line, unknown yet: the line waits, or, once
    // the held lines fill the bound, is dropped rather than written with what is known so far.
    if (held_bytes_ + record.payload.size() > kHeldLogBytes) {
      ++dropped_;
      return;
    }
    held_bytes_ += record.payload.size();
    held_.push_back(std::move(record));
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
  if (dropped_ > 0) {
    write_record({spdlog::level::warn,
                  std::to_string(dropped_) + " log line(s) dropped while the stored credentials were learnt for masking " +
                      "(the lines held meanwhile reached " + std::to_string(kHeldLogBytes) + " bytes)",
                  "log"});
    dropped_ = 0;
  }
}

void LogOutput::drop_held() {
  dropped_ += held_.size();
  held_.clear();
  held_bytes_ = 0;
  if (dropped_ == 0) return;
  write_record({spdlog::level::warn,
                std::to_string(dropped_) +
                    " log line(s) dropped at quit: the stored credentials they may quote were not all read for "
                    "masking",
                "log"});
  dropped_ = 0;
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
  // A quit before the stored secrets were all read drops the held lines, and says how many: a
  // line may quote a value not read yet.
  if (secrets_learnt())
    release_held();
  else if (lifetime::quitting())
    drop_held();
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
      (void)shell::create_private_dirs(path_.parent_path());
      make_folder_private(path_.parent_path());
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

#include "speech/extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "util/files.hpp"
#include "util/lifetime.hpp"
#include "util/log.hpp"
#include "util/os_error.hpp"
#include "util/write_all.hpp"

namespace orlo::speech {

namespace fs = std::filesystem;

namespace {

constexpr const char* kQuitting = "the program is quitting";

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

// The archive file decompressed by zlib's gzip reader, read to the very end of its compressed
// stream: every member's CRC and length are checked, also past the tar archive's own end (the
// reader stops there, and the catalogue pins no digests, so a damaged download would otherwise
// be installed). A plain tar passes through as it is; what follows the last member is ignored,
// as gzip does.
class Stream {
 public:
  explicit Stream(int fd) : gz_(gzdopen(fd, "rb")), out_(64 * 1024) {
    if (!gz_) ::close(fd);
  }
  ~Stream() {
    if (gz_) gzclose_r(gz_);
  }
  Stream(const Stream&) = delete;

  // The next decompressed bytes in `*data`: their count, 0 at the end, -1 on a failure (`error()`).
  la_ssize_t next(const void** data) {
    if (!error_.empty()) return -1;
    if (!gz_) return failed("cannot read the archive: " + os_error(errno)), -1;
    const int n = gzread(gz_, out_.data(), static_cast<unsigned>(out_.size()));
    int code = Z_OK;
    const char* words = gzerror(gz_, &code);
    if (n < 0 || (n == 0 && code != Z_OK)) {
      if (code == Z_ERRNO) return failed("cannot read the archive: " + os_error(errno)), -1;
      if (code == Z_BUF_ERROR) return failed("the archive ends before its compressed stream does"), -1;
      return failed(std::string("the archive's compressed stream is damaged: ") + (words ? words : "")), -1;
    }
    *data = out_.data();
    return n;
  }

  // Reads what is left to the end of the compressed stream, checking it; at most `budget`
  // bytes decompressed (of `bound` in all).
  bool drain(std::size_t budget, std::size_t bound) {
    const void* data = nullptr;
    for (la_ssize_t n; (n = next(&data)) != 0;) {
      if (n < 0 || lifetime::quitting()) return false;
      if (static_cast<std::size_t>(n) > budget)
        return failed("the archive unpacks to more than " + std::to_string(bound) + " bytes");
      budget -= static_cast<std::size_t>(n);
    }
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  bool failed(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }

  gzFile gz_;
  std::vector<unsigned char> out_;
  std::string error_;
};

la_ssize_t read_stream(archive* a, void* client, const void** data) {
  auto* stream = static_cast<Stream*>(client);
  const la_ssize_t n = stream->next(data);
  if (n < 0) archive_set_error(a, EIO, "%s", stream->error().c_str());
  return n;
}

// The entry's path as components below the destination, or an error for a path that would
// leave it. "./" prefixes and empty components are dropped.
Result<std::vector<std::string>> safe_components(const char* raw) {
  if (!raw || !*raw) return fail("entry without a name");
  std::string_view path(raw);
  if (path.front() == '/') return fail("entry with an absolute path: " + std::string(path));
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") return fail("entry leaving the folder: " + std::string(path));
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// Opens (creating as needed) each folder of `parts` below `root_fd` without following links.
// Answers the descriptor of the last folder (the caller closes it).
Result<int> open_dirs(int root_fd, const std::vector<std::string>& parts, std::size_t count) {
  int fd = fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail(os_error(errno));
  for (std::size_t i = 0; i < count; ++i) {
    if (mkdirat(fd, parts[i].c_str(), 0700) != 0 && errno != EEXIST) {
      int err = errno;
      close(fd);
      return fail("cannot create " + parts[i] + ": " + os_error(err));
    }
    int next = openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    close(fd);
    if (next < 0) return fail("cannot open " + parts[i] + ": " + os_error(err));
    fd = next;
  }
  return fd;
}

}  // namespace

Status extract_archive(const fs::path& archive_path, const fs::path& dest, const ExtractLimits& limits) {
  const int archive_fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (archive_fd < 0) return fail("cannot open the archive: " + os_error(errno));
  Stream stream(archive_fd);
  // Declared after the stream, so that the reader goes first.
  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  if (!a) return fail("cannot create the archive reader");
  archive_read_support_format_tar(a.get());
  if (archive_read_open(a.get(), &stream, nullptr, read_stream, nullptr) != ARCHIVE_OK)
    return fail(archive_error_string(a.get()) ? archive_error_string(a.get()) : "cannot open the archive");

  int root_fd = open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root_fd < 0) return fail(os_error(errno));
  struct RootCloser {
    int fd;
    ~RootCloser() { close(fd); }
  } root{root_fd};

  std::size_t entries = 0;
  std::size_t written = 0;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    if (lifetime::quitting()) return fail(kQuitting);
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return fail(archive_error_string(a.get()) ? archive_error_string(a.get()) : "damaged archive");
    if (++entries > limits.max_entries)
      return fail("the archive holds more than " + std::to_string(limits.max_entries) + " entries");

    ORLO_TRY(std::vector<std::string> parts, safe_components(archive_entry_pathname(entry)));
    const mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR) {
      // Links, devices and pipes are never made: a link could lead a later entry outside.
      logger("model_downloader")->warn("[model-dl] Skipped {} (not a file or folder)", archive_entry_pathname(entry));
      continue;
    }
    if (archive_entry_hardlink(entry)) {
      logger("model_downloader")->warn("[model-dl] Skipped {} (a hard link)", archive_entry_pathname(entry));
      continue;
    }
    if (parts.empty()) continue;  // the archive's own top folder "./"

    if (type == AE_IFDIR) {
      ORLO_TRY(int fd, open_dirs(root_fd, parts, parts.size()));
      struct timespec times[2] = {{0, UTIME_OMIT}, {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
      if (archive_entry_mtime_is_set(entry)) futimens(fd, times);
      close(fd);
      continue;
    }

    ORLO_TRY(int dir_fd, open_dirs(root_fd, parts, parts.size() - 1));
    const std::string& leaf = parts.back();
    auto opened = open_for_writing(dir_fd, leaf, true, 0600);
    close(dir_fd);
    if (!opened) return fail("cannot create " + leaf + ": " + opened.error());
    const int fd = *opened;
    struct FileCloser {
      int fd;
      ~FileCloser() { close(fd); }
    } file{fd};
    for (;;) {
      if (lifetime::quitting()) return fail(kQuitting);
      la_ssize_t n = archive_read_data(a.get(), buf.data(), buf.size());
      if (n == 0) break;
      if (n < 0) return fail(archive_error_string(a.get()) ? archive_error_string(a.get()) : "damaged archive");
      written += static_cast<std::size_t>(n);
      if (written > limits.max_bytes)
        return fail("the archive unpacks to more than " + std::to_string(limits.max_bytes) + " bytes");
      if (int err = write_all(fd, std::string_view(buf.data(), static_cast<std::size_t>(n))); err != 0)
        return fail("cannot write " + leaf + ": " + os_error(err));
    }
    // Permissions: the owner's read/write, plus execute when the archive gives it.
    fchmod(fd, (archive_entry_perm(entry) & S_IXUSR) ? 0700 : 0600);
    if (archive_entry_mtime_is_set(entry)) {
      struct timespec times[2] = {{0, UTIME_OMIT}, {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
      futimens(fd, times);
    }
  }
  // What follows the tar archive's end is read and checked too (and counted against the bound).
  if (!stream.drain(limits.max_bytes - written, limits.max_bytes)) return fail(lifetime::quitting() ? kQuitting : stream.error());
  return {};
}

}  // namespace orlo::speech

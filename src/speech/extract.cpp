#include "speech/extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>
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

// The archive file decompressed, read to the very end of its compressed stream: every gzip
// member's CRC and length and every bzip2 block's and stream's checksum are checked, also past
// the tar archive's own end (the reader stops there, and the catalogue pins no digests, so a
// damaged download would otherwise be installed). A plain tar passes through as it is.
class Stream {
 public:
  explicit Stream(int fd) : fd_(fd), in_(64 * 1024), out_(64 * 1024) {}
  ~Stream() {
    if (kind_ == Kind::Gzip) inflateEnd(&z_);
    if (kind_ == Kind::Bzip2) BZ2_bzDecompressEnd(&bz_);
    ::close(fd_);
  }
  Stream(const Stream&) = delete;

  // The next decompressed bytes in `*data`: their count, 0 at the end, -1 on a failure (`error()`).
  la_ssize_t next(const void** data) {
    if (!error_.empty()) return -1;
    if (kind_ == Kind::Unknown && !start()) return -1;
    for (;;) {
      if (finished_) return 0;
      if (avail() == 0 && !in_eof_ && !refill()) return -1;
      if (member_ended_) {
        if (avail() == 0) return finished_ = true, 0;
        if (!restart()) return -1;  // another member follows
      }
      std::size_t produced = 0;
      if (kind_ == Kind::Plain) {
        if (avail() == 0) return finished_ = true, 0;
        *data = plain_at_;
        produced = plain_left_;
        plain_left_ = 0;
        return static_cast<la_ssize_t>(produced);
      }
      if (!step(&produced)) return -1;
      if (produced > 0) {
        *data = out_.data();
        return static_cast<la_ssize_t>(produced);
      }
    }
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
  enum class Kind { Unknown, Plain, Gzip, Bzip2 };

  std::size_t avail() const {
    switch (kind_) {
      case Kind::Gzip: return z_.avail_in;
      case Kind::Bzip2: return bz_.avail_in;
      default: return plain_left_;
    }
  }

  bool refill() {
    ssize_t n;
    do n = ::read(fd_, in_.data(), in_.size());
    while (n < 0 && errno == EINTR);
    if (n < 0) return failed("cannot read the archive: " + os_error(errno));
    if (n == 0) in_eof_ = true;
    const auto got = static_cast<std::size_t>(n);
    if (kind_ == Kind::Gzip) z_.next_in = in_.data(), z_.avail_in = static_cast<uInt>(got);
    if (kind_ == Kind::Bzip2) bz_.next_in = reinterpret_cast<char*>(in_.data()), bz_.avail_in = static_cast<unsigned>(got);
    if (kind_ == Kind::Plain) plain_at_ = in_.data(), plain_left_ = got;
    return true;
  }

  // The kind, from the first bytes.
  bool start() {
    kind_ = Kind::Plain;
    if (!refill()) return false;
    const unsigned char* b = in_.data();
    if (plain_left_ >= 2 && b[0] == 0x1f && b[1] == 0x8b) {
      const std::size_t got = plain_left_;
      kind_ = Kind::Gzip;
      z_ = {};
      if (inflateInit2(&z_, 15 + 16) != Z_OK) return kind_ = Kind::Plain, failed("cannot start decompressing");
      z_.next_in = in_.data(), z_.avail_in = static_cast<uInt>(got);
    } else if (plain_left_ >= 3 && b[0] == 'B' && b[1] == 'Z' && b[2] == 'h') {
      const std::size_t got = plain_left_;
      kind_ = Kind::Bzip2;
      bz_ = {};
      if (BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) return kind_ = Kind::Plain, failed("cannot start decompressing");
      bz_.next_in = reinterpret_cast<char*>(in_.data()), bz_.avail_in = static_cast<unsigned>(got);
    }
    return true;
  }

  bool restart() {
    member_ended_ = false;
    if (kind_ == Kind::Gzip) return inflateReset(&z_) == Z_OK || failed("cannot go on decompressing");
    BZ2_bzDecompressEnd(&bz_);
    char* next_in = bz_.next_in;
    const unsigned avail_in = bz_.avail_in;
    bz_ = {};
    if (BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) return kind_ = Kind::Plain, failed("cannot go on decompressing");
    bz_.next_in = next_in, bz_.avail_in = avail_in;
    return true;
  }

  bool step(std::size_t* produced) {
    const bool no_input = avail() == 0;  // only at the file's end (refilled before)
    if (kind_ == Kind::Gzip) {
      z_.next_out = out_.data();
      z_.avail_out = static_cast<uInt>(out_.size());
      const int rc = inflate(&z_, Z_NO_FLUSH);
      *produced = out_.size() - z_.avail_out;
      if (rc == Z_STREAM_END) return member_ended_ = true, true;
      if (rc == Z_OK || (rc == Z_BUF_ERROR && !no_input)) return true;
      if (rc == Z_BUF_ERROR) return failed("the archive ends before its compressed stream does");
      return failed(std::string("the archive's compressed stream is damaged: ") + (z_.msg ? z_.msg : "inflate failed"));
    }
    bz_.next_out = reinterpret_cast<char*>(out_.data());
    bz_.avail_out = static_cast<unsigned>(out_.size());
    const int rc = BZ2_bzDecompress(&bz_);
    *produced = out_.size() - bz_.avail_out;
    if (rc == BZ_STREAM_END) return member_ended_ = true, true;
    if (rc != BZ_OK) return failed("the archive's compressed stream is damaged (bzip2 error " + std::to_string(rc) + ")");
    if (no_input && *produced == 0) return failed("the archive ends before its compressed stream does");
    return true;
  }

  bool failed(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }

  int fd_;
  Kind kind_ = Kind::Unknown;
  std::vector<unsigned char> in_, out_;
  z_stream z_{};
  bz_stream bz_{};
  const unsigned char* plain_at_ = nullptr;
  std::size_t plain_left_ = 0;
  bool in_eof_ = false, member_ended_ = false, finished_ = false;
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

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
#include "util/utf8.hpp"
#include "util/write_all.hpp"

namespace orlo::speech {

namespace fs = std::filesystem;

namespace {

constexpr const char* kQuitting = "the program is quitting";
constexpr const char* kDamagedStream = "the archive's compressed stream is damaged";
// What the tar reader finds wrong (a header whose checksum fails, a format it cannot tell,
// a member cut short) in our words; its own ("Unrecognized archive format") mean nothing to
// a user who downloaded a model.
constexpr const char* kDamagedHeader = "the archive is damaged: an entry's header cannot be read";
constexpr const char* kDamagedData = "the archive is damaged: an entry's contents cannot be read";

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
    gzerror(gz_, &code);
    if (n < 0 || (n == 0 && code != Z_OK)) {
      if (code == Z_ERRNO) return failed("cannot read the archive: " + os_error(errno)), -1;
      if (code == Z_BUF_ERROR) return failed("the archive ends before its compressed stream does"), -1;
      // zlib's words name the descriptor ("<fd:20>") and its inner state, nothing a user can use.
      return failed(kDamagedStream), -1;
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

// How much of an entry's path an error quotes.
constexpr std::size_t kPathChars = 120;

la_ssize_t read_stream(archive* a, void* client, const void** data) {
  auto* stream = static_cast<Stream*>(client);
  const la_ssize_t n = stream->next(data);
  if (n < 0) archive_set_error(a, EIO, "%s", stream->error().c_str());
  return n;
}

// The entry's path as components below the destination, or an error for a path that would
// leave it or that lies deeper than `max_depth` folders: a folder's path holds at most
// `max_depth` components, a file's one more. "./" prefixes and empty components are dropped.
Result<std::vector<std::string>> safe_components(const char* raw, std::size_t max_depth, bool folder) {
  const std::size_t max_parts = folder ? max_depth : max_depth + 1;
  if (!raw || !*raw) return fail("entry without a name");
  std::string_view path(raw);
  if (path.front() == '/') return fail("entry with an absolute path: " + utf8::excerpt(path, kPathChars));
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") return fail("entry leaving the folder: " + utf8::excerpt(path, kPathChars));
    if (!part.empty() && part != ".") {
      if (parts.size() == max_parts)
        return fail("entry deeper than " + std::to_string(max_depth) +
                    " folders: " + utf8::excerpt(path, kPathChars));
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  return parts;
}

// The folders of the entry last written, kept open: the next entry opens only the folders
// where its path differs, so that an archive's many entries in a few folders cost one open
// each, not one per folder above them. Folders are made as needed, and no link is followed.
class OpenFolders {
 public:
  explicit OpenFolders(int root_fd) : root_(root_fd) {}
  ~OpenFolders() { close_from(0); }
  OpenFolders(const OpenFolders&) = delete;

  // The descriptor of the folder `parts[0..count)` (owned here, valid until the next call).
  Result<int> open(const std::vector<std::string>& parts, std::size_t count) {
    std::size_t same = 0;
    while (same < count && same < names_.size() && names_[same] == parts[same]) ++same;
    close_from(same);
    for (std::size_t i = same; i < count; ++i) {
      const int here = i == 0 ? root_ : fds_.back();
      if (mkdirat(here, parts[i].c_str(), 0700) != 0 && errno != EEXIST) {
        const int err = errno;
        return fail("cannot create " + parts[i] + ": " + os_error(err));
      }
      const int next = openat(here, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) {
        const int err = errno;
        return fail("cannot open " + parts[i] + ": " + os_error(err));
      }
      names_.push_back(parts[i]);
      fds_.push_back(next);
    }
    return count == 0 ? root_ : fds_[count - 1];
  }

 private:
  void close_from(std::size_t n) {
    while (fds_.size() > n) {
      close(fds_.back());
      fds_.pop_back();
      names_.pop_back();
    }
  }

  int root_;
  std::vector<std::string> names_;
  std::vector<int> fds_;
};

// The reader's failure: our stream's own words when reading the file failed, else `damaged`.
std::string reader_failure(const Stream& stream, const char* damaged) {
  return stream.error().empty() ? damaged : stream.error();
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
    return fail(reader_failure(stream, kDamagedHeader));

  int root_fd = open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root_fd < 0) return fail(os_error(errno));
  struct RootCloser {
    int fd;
    ~RootCloser() { close(fd); }
  } root{root_fd};
  OpenFolders folders(root_fd);

  std::size_t entries = 0;
  std::size_t written = 0;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    if (lifetime::quitting()) return fail(kQuitting);
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // A header that fails its check is skipped by the reader (ARCHIVE_RETRY), leaving an entry
    // without a name: the archive is damaged all the same.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return fail(reader_failure(stream, kDamagedHeader));
    if (++entries > limits.max_entries)
      return fail("the archive holds more than " + std::to_string(limits.max_entries) + " entries");

    // Checked before anything of the entry is made.
    const mode_t type = archive_entry_filetype(entry);
    ORLO_TRY(std::vector<std::string> parts,
             safe_components(archive_entry_pathname(entry), limits.max_depth, type == AE_IFDIR));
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
      ORLO_TRY(int fd, folders.open(parts, parts.size()));
      struct timespec times[2] = {{0, UTIME_OMIT}, {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
      if (archive_entry_mtime_is_set(entry)) futimens(fd, times);
      continue;
    }

    ORLO_TRY(int dir_fd, folders.open(parts, parts.size() - 1));
    const std::string& leaf = parts.back();
    auto opened = open_for_writing(dir_fd, leaf, true, 0600);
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
      if (n < 0) return fail(reader_failure(stream, kDamagedData));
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

#include "util/replace_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <cerrno>
#include <utility>
#include <vector>

#include "util/fd.hpp"
#include "util/os_error.hpp"
#include "util/read_file.hpp"
#include "util/text.hpp"
#include "util/write_all.hpp"

namespace orlo {

namespace {

constexpr std::string_view kMark = ".orlo-";
constexpr std::size_t kLetters = 6;
constexpr std::size_t kNameBytes = 200;  // the whole hidden name stays within a file name's 255 bytes

// Makes the rename itself last: the folder's entry is flushed too. A folder that cannot be
// opened to read is left as the system keeps it.
void flush_folder(int dir) {
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// A new file in `dir` under a hidden name of the sweep's form, or -1 with errno.
int open_named(int dir, const std::string& name, mode_t mode, std::string* temp) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    *temp = replacement_prefix(name) + random_letters(kLetters);
    const int fd = ::openat(dir, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Gives the unnamed file `fd` the name `to` in `dir`: 0, or the error (EEXIST where a name is there).
int link_unnamed(int fd, int dir, const std::string& to) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), dir, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

constexpr const char* kNotePrefix = "pending-";
constexpr std::size_t kNoteMax = 8192;

// The folder of pending names, open for the life of the process once set (-1: none).
std::atomic<int> g_notes{-1};

// Notes in the folder of pending names that `temp` in `dir` is about to exist; answers the
// note's name, empty when none was kept (no folder, or it cannot be written: the write goes on).
// A note is made unnamed too and named only when whole.
std::string note_pending(int dir, const std::string& temp) {
  const int notes = g_notes.load();
  if (notes < 0) return {};
  std::string where(4096, '\0');
  const std::string self = "/proc/self/fd/" + std::to_string(dir);
  const ssize_t n = ::readlink(self.c_str(), where.data(), where.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= where.size()) return {};
  where.resize(static_cast<std::size_t>(n));
  const std::string text = (where.ends_with('/') ? where : where + "/") + temp;
  Fd note(::openat(notes, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (note.fd < 0 || write_all(note.fd, text) != 0) return {};
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = kNotePrefix + random_letters(10);
    const int err = link_unnamed(note.fd, notes, name);
    if (err == 0) return name;
    if (err != EEXIST) break;
  }
  return {};
}

void drop_note(const std::string& name) {
  if (!name.empty()) ::unlinkat(g_notes.load(), name.c_str(), 0);
}

}  // namespace

std::string replacement_prefix(const std::string& name) {
  return "." + name.substr(0, kNameBytes) + std::string(kMark);
}

std::optional<std::string_view> replacement_of(std::string_view file) {
  if (file.size() < 1 + 1 + kMark.size() + kLetters || file.front() != '.') return std::nullopt;
  const std::string_view letters = file.substr(file.size() - kLetters);
  for (char c : letters)
    if (kRandomLetters.find(c) == std::string_view::npos) return std::nullopt;
  const std::string_view rest = file.substr(1, file.size() - 1 - kLetters);
  if (!rest.ends_with(kMark)) return std::nullopt;
  const std::string_view name = rest.substr(0, rest.size() - kMark.size());
  if (name.empty() || name.size() > kNameBytes) return std::nullopt;
  return name;
}

Status replace_file_at(int dir, const std::string& name, std::string_view bytes, mode_t mode, const struct stat* old) {
  // Private until it is complete: an old file's bits may be narrower than `mode`.
  const mode_t first_mode = old ? 0600 : mode;
  std::string temp;  // the hidden name the file has, while it has one
  std::string note;  // the note of `temp`, while there is one
  Fd file(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, first_mode));
  if (file.fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    file.fd = open_named(dir, name, first_mode, &temp);  // a file system without unnamed files
    if (file.fd >= 0) note = note_pending(dir, temp);
  }
  if (file.fd < 0) return fail(os_error(errno));
  auto abandon = [&](int err) {
    file.close();
    if (!temp.empty()) ::unlinkat(dir, temp.c_str(), 0);
    drop_note(note);
    return fail(os_error(err));
  };
  if (old) {
    struct stat now {};
    if (::fstat(file.fd, &now) == 0 && (now.st_uid != old->st_uid || now.st_gid != old->st_gid))
      (void)::fchown(file.fd, old->st_uid, old->st_gid);  // kept where this user may give them
    if (::fchmod(file.fd, old->st_mode & 0777) != 0) return abandon(errno);
  }
  if (int err = write_all(file.fd, bytes); err != 0) return abandon(err);
  if (::fsync(file.fd) != 0) return abandon(errno);
  if (temp.empty()) {
    // Whole now: it takes the name at once where there is none, else a hidden one for the rename.
    int err = link_unnamed(file.fd, dir, name);
    if (err == 0) {
      (void)::close(file.release());  // the flush above has said the bytes are on the disk
      flush_folder(dir);
      return {};
    }
    if (err != EEXIST) return abandon(err);
    for (int attempt = 0; attempt < 16 && err == EEXIST; ++attempt) {
      temp = replacement_prefix(name) + random_letters(kLetters);
      note = note_pending(dir, temp);
      err = link_unnamed(file.fd, dir, temp);
      if (err != 0) drop_note(std::exchange(note, {}));
    }
    if (err != 0) {
      temp.clear();  // no name was taken
      return abandon(err);
    }
  }
  if (::close(file.release()) != 0) return abandon(errno);
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return abandon(errno);
  drop_note(note);
  flush_folder(dir);
  return {};
}

Status note_pending_names_in(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(os_error(ec.value()));
  ::chmod(folder.c_str(), 0700);
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  if (const int before = g_notes.exchange(fd); before >= 0) ::close(before);
  return {};
}

std::size_t remove_pending_names(const std::filesystem::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0) return 0;
  std::vector<std::string> notes;
  if (DIR* d = ::fdopendir(::fcntl(dir.fd, F_DUPFD_CLOEXEC, 0))) {
    while (const dirent* e = ::readdir(d))
      if (std::string_view(e->d_name).starts_with(kNotePrefix)) notes.emplace_back(e->d_name);
    ::closedir(d);
  }
  std::size_t removed = 0;
  for (const auto& note : notes) {
    if (auto text = read_regular_file(dir.fd, note, kNoteMax, Links::Refuse); text && text->starts_with('/')) {
      const std::string& path = *text;
      const std::string file = path.substr(path.rfind('/') + 1);
      struct stat st {};
      if (replacement_of(file) && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0)
        ++removed;
    }
    ::unlinkat(dir.fd, note.c_str(), 0);
  }
  return removed;
}

Status replace_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  Fd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return fail(os_error(errno));
  return replace_file_at(dir.fd, path.filename().string(), bytes, mode);
}

}  // namespace orlo

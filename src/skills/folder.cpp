/*
 * Runs folder operations as system calls relative to one held directory descriptor, so a Folder
 * keeps meaning the same directory even if that directory is renamed. A path is resolved once, in
 * Folder::open; everything below it is reached by entry name, and failures come back as text made
 * from errno. Replacing a sub-folder takes a fixed order: make_building_sub gives a hidden folder
 * to fill, swap_in puts it at the final name, and remove_tree clears the old entry that swap_in
 * leaves at the hidden name.
 */
#include "skills/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "skills/unicode.hpp"
#include "util/files.hpp"
#include "util/os_error.hpp"
#include "util/read_file.hpp"
#include "util/replace_file.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace orlo::skills {

namespace {

// Link can come out only for a mode taken with AT_SYMLINK_NOFOLLOW, as list() and kind() do;
// otherwise the target's type would show. Pipes, sockets and devices become Other.
Folder::Kind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return Folder::Kind::File;
  if (S_ISDIR(mode)) return Folder::Kind::Directory;
  if (S_ISLNK(mode)) return Folder::Kind::Link;
  return Folder::Kind::Other;
}

constexpr const char* kNotUtf8 = "the file is not valid UTF-8 text";

}  // namespace

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

// The self check matters: without it, a self-assignment would close the descriptor and end with
// -1. Setting other.fd_ to -1 keeps its destructor from closing the number now owned here.
Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Result<Folder> Folder::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  return Folder(fd);
}

// O_NOFOLLOW guards only the last component, so `name` must be a single one.
Result<Folder> Folder::open_sub(std::string_view name, bool create) const {
  std::string n(name);
  int fd = ::openat(fd_, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && create) {
    // EEXIST means the entry appeared after the first open; the second open then decides whether
    // it is a usable folder.
    if (::mkdirat(fd_, n.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error(errno));
    fd = ::openat(fd_, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) {
    // Saved first, because kind() makes a system call of its own that can overwrite errno.
    int err = errno;
    // With O_DIRECTORY a link reports "not a directory"; name the real reason.
    if (err == ENOTDIR && kind(name).value_or(Kind::Other) == Kind::Link) err = ELOOP;
    return fail(os_error(err));
  }
  return Folder(fd);
}

Result<Folder> Folder::sub(std::string_view name) const { return open_sub(name, false); }
Result<Folder> Folder::sub_or_create(std::string_view name) const { return open_sub(name, true); }

Status Folder::make_sub(std::string_view name) const {
  if (::mkdirat(fd_, std::string(name).c_str(), 0700) != 0) return fail(os_error(errno));
  return {};
}

bool Folder::exists(std::string_view name) const {
  struct stat st {};
  return ::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Result<Folder::Kind> Folder::kind(std::string_view name) const {
  struct stat st {};
  if (::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(os_error(errno));
  return kind_of(st.st_mode);
}

Result<std::vector<Folder::Entry>> Folder::list() const {
  // fdopendir takes over the descriptor it is given and closedir closes it, so it gets a duplicate
  // and fd_ stays open. The duplicate shares its read position with fd_, hence the rewind: without
  // it a second list() would start where the first one ended.
  int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail(os_error(errno));
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int err = errno;
    ::close(fd);
    return fail(os_error(err));
  }
  ::rewinddir(d);
  std::vector<Entry> out;
  // readdir answers null both at the end and on failure, and only errno tells them apart. It is
  // cleared again after each fstatat, so that a vanished entry does not look like a failed
  // listing.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    struct stat st {};
    // An entry that vanished meanwhile is simply not listed.
    if (::fstatat(fd_, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) out.push_back({std::string(n), kind_of(st.st_mode)});
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return fail(os_error(err));
  return out;
}

Result<std::string> Folder::read_bytes(std::string_view name, std::uintmax_t cap) const {
  return read_regular_file(fd_, std::string(name), cap, Links::Refuse);
}

Result<std::string> Folder::read_text(std::string_view name, std::uintmax_t cap) const {
  ORLO_TRY(auto bytes, read_bytes(name, cap));
  if (!utf8::valid(bytes)) return fail(kNotUtf8);
  return bytes;
}

Result<std::string> read_text_file(const std::filesystem::path& path, std::uintmax_t cap) {
  // AT_FDCWD resolves a relative path against the working directory.
  ORLO_TRY(auto bytes, read_regular_file(AT_FDCWD, path, cap));
  if (!utf8::valid(bytes)) return fail(kNotUtf8);
  return bytes;
}

Status Folder::write(std::string_view name, std::string_view bytes) const {
  return replace_file_at(fd_, std::string(name), bytes, 0600);
}

Status Folder::remove_tree(std::string_view name) const { return remove_tree_at(fd_, std::string(name)); }

Status Folder::rename_new(std::string_view from, std::string_view to) const {
  std::string f(from), t(to);
  // The kernel checks and renames in one step here. A plain renameat would replace a file or an
  // empty folder at `to`, so the fallback looks first.
  if (::renameat2(fd_, f.c_str(), fd_, t.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL) return fail(os_error(errno));
  // A file system without the no-replace flag.
  if (exists(to)) return fail(os_error(EEXIST));
  if (::renameat(fd_, f.c_str(), fd_, t.c_str()) != 0) return fail(os_error(errno));
  return {};
}

Result<bool> Folder::swap_in(std::string_view from, std::string_view to) const {
  std::string f(from), t(to);
  if (::renameat2(fd_, f.c_str(), fd_, t.c_str(), RENAME_EXCHANGE) == 0) return true;
  // The exchange needs both names. With `from` present it is `to` that is missing, so a plain
  // rename is enough and nothing is left at `from`.
  if (errno == ENOENT && exists(from)) {
    if (auto s = rename_new(from, to); !s) return std::move(s).take_error();
    return false;
  }
  if (errno != EINVAL) return fail(os_error(errno));
  // A file system that cannot exchange: the old entry steps aside under a hidden name first
  // and comes back when the new one cannot be put in place.
  if (!exists(to)) {
    if (auto s = rename_new(from, to); !s) return std::move(s).take_error();
    return false;
  }
  // The aside name is noted first, so that a kill leaves the next start what it needs to put the
  // old entry back (or remove it, where the new one took its place).
  const std::string aside = aside_name(t);
  const std::string note = note_pending_name(fd_, aside);
  if (::renameat(fd_, t.c_str(), fd_, aside.c_str()) != 0) {
    const int err = errno;
    drop_pending_note(note);
    return fail(os_error(err));
  }
  if (::renameat(fd_, f.c_str(), fd_, t.c_str()) != 0) {
    int err = errno;
    // If putting the old entry back fails as well, the note is kept, since the entry still stands
    // under the aside name.
    if (::renameat(fd_, aside.c_str(), fd_, t.c_str()) == 0) drop_pending_note(note);
    return fail(os_error(err));
  }
  // `from` is free after the rename above, so the old entry moves there, as after a real exchange.
  // If that fails it is removed; the note stays only when both fail.
  if (::renameat(fd_, aside.c_str(), fd_, f.c_str()) == 0 || remove_tree_at(fd_, aside)) drop_pending_note(note);
  return true;
}

Result<std::string> Folder::make_building_sub(std::string* note) const {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = building_folder_name();
    *note = note_pending_name(fd_, name);
    if (::mkdirat(fd_, name.c_str(), 0700) == 0) return name;
    const int err = errno;
    // Clears the caller's note along with the dropped one, so a failed attempt leaves `note`
    // empty. Only a name already taken leads to another attempt; other errors end the loop.
    drop_pending_note(std::exchange(*note, {}));
    if (err != EEXIST) return fail(os_error(err));
  }
  return fail(os_error(EEXIST));
}

}  // namespace orlo::skills

#include "util/replace_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <cerrno>
#include <utility>
#include <vector>

#include "util/fd.hpp"
#include "util/files.hpp"
#include "util/os_error.hpp"
#include "util/read_file.hpp"
#include "util/text.hpp"
#include "util/write_all.hpp"

namespace orlo {

namespace {

constexpr std::string_view kMark = ".orlo-";
constexpr std::size_t kLetters = 6;
constexpr std::size_t kNameBytes = 200;  // the whole hidden name stays within a file name's 255 bytes
constexpr std::string_view kBuildingPrefix = ".import-";
constexpr std::string_view kAsideMark = ".old-";
constexpr std::size_t kFolderLetters = 10;

bool only_random_letters(std::string_view text) {
  return text.find_first_not_of(kRandomLetters) == std::string_view::npos;
}

// The `name` of a hidden name ".{name}{mark}" and `letters` of kRandomLetters, `name` 1 to `max`
// bytes; nothing for any other form.
std::optional<std::string_view> hidden_stem(std::string_view file, std::string_view mark, std::size_t letters,
                                            std::size_t max) {
  if (file.size() < 1 + 1 + mark.size() + letters || file.front() != '.') return std::nullopt;
  if (!only_random_letters(file.substr(file.size() - letters))) return std::nullopt;
  const std::string_view rest = file.substr(1, file.size() - 1 - letters);
  if (!rest.ends_with(mark)) return std::nullopt;
  const std::string_view name = rest.substr(0, rest.size() - mark.size());
  if (name.empty() || name.size() > max) return std::nullopt;
  return name;
}

// Makes the rename itself last: the folder's entry is flushed too. A folder that cannot be
// opened to read is left as the system keeps it.
void flush_folder(int dir) {
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Gives the unnamed file `fd` the name `to` in `dir`: 0, or the error (EEXIST where a name is there).
int link_unnamed(int fd, int dir, const std::string& to) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), dir, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

// Errors that say a file system (or a sandbox) cannot make an unnamed file, or cannot give one
// a name: a FUSE mount, FAT, a seccomp filter, a kernel without O_TMPFILE, no /proc.
bool unnamed_unsupported(int err) {
  return err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOSYS || err == EPERM;
}
bool naming_unsupported(int err) {
  return err == EPERM || err == ENOSYS || err == EOPNOTSUPP || err == EINVAL || err == EXDEV || err == ENOENT ||
         err == EMLINK;
}

// Renames `from` to `to` in `dir` unless a name is there: 0 or the error.
int rename_new_at(int dir, const char* from, const char* to) {
  if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the no-replace flag: the names are random, a look first will do.
  struct stat st {};
  if (::fstatat(dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(dir, from, dir, to) == 0 ? 0 : errno;
}

constexpr const char* kNotePrefix = "pending-";
constexpr const char* kNoteDraftPrefix = "writing-";  // a note being written, not yet one
constexpr std::size_t kNoteMax = 8192;

// The folder of pending names, open for the life of the process once set (-1: none).
std::atomic<int> g_notes{-1};

// Writes `text` as a new note of its own in `notes` and flushes it and the folder: the note's
// name, or empty. It is written under a draft name and takes its note name only when whole, so
// a kill leaves no part of a note that reads as one.
std::string write_note(int notes, const std::string& text) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string letters = random_letters(10);
    const std::string draft = kNoteDraftPrefix + letters, name = kNotePrefix + letters;
    Fd note(::openat(notes, draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (note.fd < 0) {
      if (errno == EEXIST) continue;
      return {};
    }
    const bool whole = write_all(note.fd, text) == 0 && ::fsync(note.fd) == 0 && ::close(note.release()) == 0;
    const int err = whole ? rename_new_at(notes, draft.c_str(), name.c_str()) : EIO;
    if (err == 0) {
      flush_folder(notes);
      return name;
    }
    ::unlinkat(notes, draft.c_str(), 0);
    if (err != EEXIST) return {};
  }
  return {};
}

}  // namespace

std::string note_pending_name(int dir, const std::string& name) {
  const int notes = g_notes.load();
  if (notes < 0) return {};
  std::string where(4096, '\0');
  const std::string self = "/proc/self/fd/" + std::to_string(dir);
  const ssize_t n = ::readlink(self.c_str(), where.data(), where.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= where.size()) return {};
  where.resize(static_cast<std::size_t>(n));
  return write_note(notes, (where.ends_with('/') ? where : where + "/") + name);
}

void drop_pending_note(const std::string& note) {
  if (!note.empty()) ::unlinkat(g_notes.load(), note.c_str(), 0);
}

namespace {

// A new file in `dir` under a hidden name of the sweep's form, noted before it is made: the
// descriptor, or -1 with errno.
int open_named(int dir, const std::string& name, mode_t mode, std::string* temp, std::string* note) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    *temp = replacement_prefix(name) + random_letters(kLetters);
    *note = note_pending_name(dir, *temp);
    const int fd = ::openat(dir, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    const int err = errno;
    drop_pending_note(std::exchange(*note, {}));
    temp->clear();
    if (err != EEXIST) {
      errno = err;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

// Gives a new file the owner, group and permission bits of `old` where there is one, then its
// bytes, flushed: 0 or the error.
int fill(int fd, std::string_view bytes, const struct stat* old) {
  if (old) {
    struct stat now {};
    if (::fstat(fd, &now) == 0 && (now.st_uid != old->st_uid || now.st_gid != old->st_gid))
      (void)::fchown(fd, old->st_uid, old->st_gid);  // kept where this user may give them
    if (::fchmod(fd, old->st_mode & 0777) != 0) return errno;
  }
  if (int err = write_all(fd, bytes); err != 0) return err;
  return ::fsync(fd) == 0 ? 0 : errno;
}

// The write through an unnamed file open on `file`: done, failed, or nothing where this file
// system cannot give an unnamed file a name (the caller then writes through a named one).
std::optional<Status> replace_unnamed(Fd file, int dir, const std::string& name, std::string_view bytes,
                                      const struct stat* old) {
  if (int err = fill(file.fd, bytes, old); err != 0) return fail(os_error(err));
  // Whole now: it takes the name at once where there is none, else a hidden one for the rename.
  int err = link_unnamed(file.fd, dir, name);
  if (err == 0) {
    (void)::close(file.release());  // the flush above has said the bytes are on the disk
    flush_folder(dir);
    return Status{};
  }
  std::string temp, note;
  for (int attempt = 0; attempt < 16 && err == EEXIST; ++attempt) {
    temp = replacement_prefix(name) + random_letters(kLetters);
    note = note_pending_name(dir, temp);
    err = link_unnamed(file.fd, dir, temp);
    if (err != 0) drop_pending_note(std::exchange(note, {}));
  }
  if (err != 0) {
    if (naming_unsupported(err)) return std::nullopt;
    return fail(os_error(err));
  }
  file.close();
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    err = errno;
    ::unlinkat(dir, temp.c_str(), 0);
    drop_pending_note(note);
    return fail(os_error(err));
  }
  drop_pending_note(note);
  flush_folder(dir);
  return Status{};
}

// The write through a new file under a hidden name, noted before it is made, renamed over `name`.
Status replace_named(int dir, const std::string& name, std::string_view bytes, mode_t mode, const struct stat* old) {
  std::string temp, note;
  Fd file(open_named(dir, name, mode, &temp, &note));
  if (file.fd < 0) return fail(os_error(errno));
  int err = fill(file.fd, bytes, old);
  if (err == 0 && ::close(file.release()) != 0) err = errno;
  if (err == 0 && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) err = errno;
  if (err != 0) {
    file.close();
    ::unlinkat(dir, temp.c_str(), 0);
    drop_pending_note(note);
    return fail(os_error(err));
  }
  drop_pending_note(note);
  flush_folder(dir);
  return {};
}

}  // namespace

std::string replacement_prefix(const std::string& name) {
  return "." + name.substr(0, kNameBytes) + std::string(kMark);
}

std::optional<std::string_view> replacement_of(std::string_view file) {
  return hidden_stem(file, kMark, kLetters, kNameBytes);
}

Status replace_file_at(int dir, const std::string& name, std::string_view bytes, mode_t mode, const struct stat* old) {
  // Private until it is complete: an old file's bits may be narrower than `mode`.
  const mode_t first_mode = old ? 0600 : mode;
  Fd file(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, first_mode));
  if (file.fd >= 0) {
    if (auto done = replace_unnamed(std::move(file), dir, name, bytes, old)) return std::move(*done);
  } else if (!unnamed_unsupported(errno)) {
    return fail(os_error(errno));
  }
  return replace_named(dir, name, bytes, first_mode, old);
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

std::string building_folder_name() { return std::string(kBuildingPrefix) + random_letters(kFolderLetters); }

std::string aside_name(const std::string& name) {
  return "." + name.substr(0, kNameBytes) + std::string(kAsideMark) + random_letters(kFolderLetters);
}

std::optional<std::string_view> aside_of(std::string_view file) {
  // A name at the bound may have been cut: which entry it stood aside for is not known.
  return hidden_stem(file, kAsideMark, kFolderLetters, kNameBytes - 1);
}

namespace {

bool is_building_folder(std::string_view file) {
  return file.size() == kBuildingPrefix.size() + kFolderLetters && file.starts_with(kBuildingPrefix) &&
         only_random_letters(file.substr(kBuildingPrefix.size()));
}

enum class Undone { Removed, Nothing, Failed };

// Takes away what one note names, where it has one of the forms that writes note: a hidden
// file (removed), a folder being built (removed whole) or an entry stood aside (put back where
// nothing took its place, else removed whole). Links and other kinds are left. Failed where
// such an entry is there and could not be put back or removed: its note is kept for the next
// start, so that a pack stood aside is not lost to a folder that could not be written once.
Undone remove_noted(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string file = path.substr(slash + 1);
  Fd parent(::open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (parent.fd < 0) return errno == ENOENT || errno == ENOTDIR ? Undone::Nothing : Undone::Failed;
  struct stat st {};
  if (file.empty()) return Undone::Nothing;
  if (::fstatat(parent.fd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Undone::Nothing : Undone::Failed;
  const auto done = [](bool ok) { return ok ? Undone::Removed : Undone::Failed; };
  if (S_ISREG(st.st_mode)) {
    if (!replacement_of(file)) return Undone::Nothing;
    return ::unlinkat(parent.fd, file.c_str(), 0) == 0 || errno == ENOENT ? Undone::Removed : Undone::Failed;
  }
  if (!S_ISDIR(st.st_mode)) return Undone::Nothing;
  if (const auto stood_for = aside_of(file)) {
    const std::string back(*stood_for);
    // Removed only where another entry took the name: anything else may be passing.
    if (const int err = rename_new_at(parent.fd, file.c_str(), back.c_str()); err != EEXIST) return done(err == 0);
  } else if (!is_building_folder(file)) {
    return Undone::Nothing;
  }
  return done(remove_tree_at(parent.fd, file).ok());
}

}  // namespace

std::size_t remove_pending_names(const std::filesystem::path& folder) {
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0) return 0;
  std::vector<std::string> notes, drafts;
  Fd listing(::fcntl(dir.fd, F_DUPFD_CLOEXEC, 0));
  if (DIR* d = listing.fd < 0 ? nullptr : ::fdopendir(listing.fd)) {
    listing.release();  // the listing owns it now
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name(e->d_name);
      if (name.starts_with(kNotePrefix)) notes.emplace_back(name);
      if (name.starts_with(kNoteDraftPrefix)) drafts.emplace_back(name);
    }
    ::closedir(d);
  }
  std::size_t removed = 0;
  for (const auto& note : notes) {
    if (auto text = read_regular_file(dir.fd, note, kNoteMax, Links::Refuse); text && text->starts_with('/')) {
      const Undone undone = remove_noted(*text);
      if (undone == Undone::Failed) continue;
      removed += undone == Undone::Removed ? 1 : 0;
    }
    ::unlinkat(dir.fd, note.c_str(), 0);
  }
  for (const auto& draft : drafts) ::unlinkat(dir.fd, draft.c_str(), 0);  // never a note: nothing was made after it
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

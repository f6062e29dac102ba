/*
 * Reads whole files under a byte bound, with each refusal given both as a `ReadFault` and as its
 * text. The path readers go through `read_regular_file`, which checks the status by name, opens
 * the file and hands the descriptor to `read_opened_file`. There the same check runs on what was
 * really opened, so a file swapped in between is judged by the second check.
 */
#include "util/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/os_error.hpp"

namespace orlo {

namespace {

Error refuse(ReadFault f, ReadFault* out) {
  std::string text = f.text();
  if (out) *out = f;
  return fail(std::move(text));
}

ReadFault system_fault(int err) { return {ReadFault::Cause::System, err}; }

// The fault of a file with the status `st` under the bound `max`, or a System fault with 0.
ReadFault check_status(const struct stat& st, std::size_t max) {
  // A folder is reported as EISDIR, not as NotRegular, so its text is the system's own.
  if (S_ISDIR(st.st_mode)) return system_fault(EISDIR);
  if (!S_ISREG(st.st_mode)) return {ReadFault::Cause::NotRegular, 0, st.st_mode};
  if (static_cast<std::uintmax_t>(st.st_size) > max) return {ReadFault::Cause::TooLarge, 0, 0, max};
  return system_fault(0);
}

// System with 0 is how `check_status` says there is no fault, so both fields have to be looked at.
bool is_fault(const ReadFault& f) { return f.cause != ReadFault::Cause::System || f.err != 0; }

}  // namespace

std::string ReadFault::text() const {
  switch (cause) {
    case Cause::NotRegular: return std::string("it is ") + file_kind(mode) + ", not a regular file";
    case Cause::TooLarge: return "the file is larger than " + std::to_string(max) + " bytes";
    case Cause::System: break;
  }
  return os_error(err);
}

std::string ReadFault::short_text() const {
  if (cause == Cause::NotRegular) return "not a regular file";
  if (cause == Cause::System) return std::strerror(err);
  return text();
}

bool ReadFault::absent() const { return cause == Cause::System && (err == ENOENT || err == ENOTDIR); }

Result<std::string> read_regular_file(int dir, const std::filesystem::path& name, std::size_t max, Links links,
                                      ReadFault* fault) {
  const bool follow = links == Links::Follow;
  struct stat st {};
  // Before the open: opening a device may act on it.
  if (::fstatat(dir, name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
    return refuse(system_fault(errno), fault);
  // Without following, the status call succeeds on a link, so the ELOOP is made here.
  if (!follow && S_ISLNK(st.st_mode)) return refuse(system_fault(ELOOP), fault);
  if (auto f = check_status(st, max); is_fault(f)) return refuse(f, fault);
  // A pipe put here since the check would block a plain open, and a terminal could become the
  // controlling one; O_NONBLOCK and O_NOCTTY prevent that.
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return refuse(system_fault(errno), fault);
  auto bytes = read_opened_file(fd, max, fault);
  ::close(fd);
  return bytes;
}

Result<std::string> read_opened_file(int fd, std::size_t max, ReadFault* fault) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refuse(system_fault(errno), fault);
  if (auto f = check_status(st, max); is_fault(f)) return refuse(f, fault);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  // Reads to the end, not to `st_size`, which may be out of date by now. With `max` 10 and 8 bytes
  // held, a read of 2 is kept and one of 3 is refused, as 11 is over.
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse(system_fault(errno), fault);
    if (n == 0) return bytes;
    // It grew while it was read.
    if (bytes.size() + static_cast<std::size_t>(n) > max) return refuse({ReadFault::Cause::TooLarge, 0, 0, max}, fault);
    bytes.append(buf, static_cast<std::size_t>(n));
  }
}

Result<std::optional<std::string>> read_regular_file_if_present(const std::filesystem::path& path, std::size_t max) {
  ReadFault fault;
  auto bytes = read_regular_file(AT_FDCWD, path, max, Links::Follow, &fault);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  // A dangling link counts as absent too, since the lookup follows it and gets ENOENT.
  if (fault.absent()) return std::optional<std::string>();
  return std::move(bytes).take_error();
}

Result<std::string> read_own_file(const std::filesystem::path& path, std::size_t max) {
  return read_regular_file(AT_FDCWD, path, max).context("failed to read " + path.string() + ": ");
}

}  // namespace orlo

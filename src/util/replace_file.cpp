#include "util/replace_file.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <utility>

#include "util/os_error.hpp"
#include "util/write_all.hpp"

namespace orlo {

namespace {

std::string random_letters() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char raw[6];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    std::random_device rd;
    for (auto& b : raw) b = static_cast<unsigned char>(rd());
  }
  std::string out;
  for (unsigned char b : raw) out += kAlphabet[b % (sizeof kAlphabet - 1)];
  return out;
}

// Makes the rename itself last: the folder's entry is flushed too. A folder that cannot be
// opened to read is left as the system keeps it.
void flush_folder(int dir) {
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string replacement_prefix(const std::string& name) {
  // Short enough that the whole hidden name stays within a file name's 255 bytes.
  return "." + name.substr(0, 200) + ".orlo-";
}

Status replace_file_at(int dir, const std::string& name, std::string_view bytes, mode_t mode, const struct stat* old) {
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = replacement_prefix(name) + random_letters();
    // Private until it is complete: an old file's bits may be narrower than `mode`.
    fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, old ? 0600 : mode);
    if (fd < 0 && errno != EEXIST) return fail(os_error(errno));
  }
  if (fd < 0) return fail(os_error(EEXIST));
  auto abandon = [&](int err) {
    if (fd >= 0) ::close(fd);
    ::unlinkat(dir, temp.c_str(), 0);
    return fail(os_error(err));
  };
  if (old) {
    struct stat now {};
    if (::fstat(fd, &now) == 0 && (now.st_uid != old->st_uid || now.st_gid != old->st_gid))
      (void)::fchown(fd, old->st_uid, old->st_gid);  // kept where this user may give them
    if (::fchmod(fd, old->st_mode & 0777) != 0) return abandon(errno);
  }
  if (int err = write_all(fd, bytes); err != 0) return abandon(err);
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(std::exchange(fd, -1)) != 0) return abandon(errno);
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return abandon(errno);
  flush_folder(dir);
  return {};
}

}  // namespace orlo

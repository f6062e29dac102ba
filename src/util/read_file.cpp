#include "util/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <cstring>

namespace orlo {

namespace {

Result<std::string> os_failure(int err) {
  return fail(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

}  // namespace

std::optional<std::string> read_fd_to_end(int fd, std::size_t limit, int& err) {
  std::string bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    bytes.reserve(std::min(static_cast<std::size_t>(st.st_size), limit));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (bytes.size() > limit) break;
  }
  return bytes;
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_failure(errno);
  int err = 0;
  auto bytes = read_fd_to_end(fd, std::numeric_limits<std::size_t>::max(), err);
  ::close(fd);
  if (!bytes) return os_failure(err);
  return std::move(*bytes);
}

}  // namespace orlo

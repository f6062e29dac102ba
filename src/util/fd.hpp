#pragma once
// The one owner of a file descriptor: closes it when it goes, hands it on when moved.
#include <unistd.h>

#include <utility>

namespace orlo {

struct Fd {
  int fd = -1;  // -1: none

  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }

  void close() { reset(-1); }
  // Owns `f` from now on; the descriptor held before is closed.
  void reset(int f) {
    if (fd >= 0 && fd != f) ::close(fd);
    fd = f;
  }
  // Gives the descriptor up to the caller, who closes it.
  int release() { return std::exchange(fd, -1); }
};

}  // namespace orlo

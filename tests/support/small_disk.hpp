#pragma once
// A file system of a few pages mounted on a folder for one test, to see what a write does when
// the disk is full. Mounting needs the right to (root, where the machine allows it); without it
// `mounted()` is false and `why()` says so, and the test skips. The mount goes with the object,
// detached at once if something still holds it, so a failed test leaves none behind.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace orlo::testing {

class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& at, std::size_t bytes) : at_(at) {
    std::filesystem::create_directories(at_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
      mounted_ = true;
    else
      why_ = "a small file system cannot be mounted here (" + std::string(std::strerror(errno)) +
             "): the full-disk case is not checked";
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

  // Fills the disk with the file "filler" until no byte more fits, then gives back `spare`
  // bytes: a write of more than that fails part way, after its first `spare` bytes.
  bool fill(std::size_t spare) {
    const std::filesystem::path filler = at_ / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string block(4096, 'f');
    ssize_t n;
    while ((n = ::write(fd, block.data(), block.size())) > 0) {
    }
    const bool full = n < 0 && errno == ENOSPC;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    const bool gave = size >= static_cast<off_t>(spare) && ::ftruncate(fd, size - static_cast<off_t>(spare)) == 0;
    ::close(fd);
    return full && gave;
  }
  void empty() { std::filesystem::remove(at_ / "filler"); }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace orlo::testing

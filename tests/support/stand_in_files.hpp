#pragma once
// What can stand in the place of a file the program reads, other than a regular file of a size
// it would read: a named pipe without a writer, a link to a device that never ends, a folder, a
// huge sparse file (cheap to make), a socket. Tests plant them and check that the reader neither
// waits on one nor reads it whole.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace orlo::testing {

enum class StandIn { NamedPipe, DeviceLink, Folder, HugeSparseFile, Socket };

inline constexpr std::uint64_t kHugeSparseBytes = 4ull << 30;

inline const char* stand_in_name(StandIn s) {
  switch (s) {
    case StandIn::NamedPipe: return "a named pipe";
    case StandIn::DeviceLink: return "a link to /dev/zero";
    case StandIn::Folder: return "a folder";
    case StandIn::HugeSparseFile: return "a huge sparse file";
    case StandIn::Socket: return "a socket";
  }
  return "";
}

// Why the reader refuses `s` in place of a file whose bound is `max` bytes, in its words.
inline std::string refusal(StandIn s, std::size_t max) {
  switch (s) {
    case StandIn::NamedPipe: return "it is a named pipe, not a regular file";
    case StandIn::DeviceLink: return "it is a device, not a regular file";
    case StandIn::Folder: return "Is a directory (os error 21)";
    case StandIn::HugeSparseFile: return "the file is larger than " + std::to_string(max) + " bytes";
    case StandIn::Socket: return "it is a socket, not a regular file";
  }
  return "";
}

// Makes `s` at `path` (its folder must exist); false when it cannot.
inline bool plant(StandIn s, const std::filesystem::path& path) {
  switch (s) {
    case StandIn::NamedPipe: return ::mkfifo(path.c_str(), 0600) == 0;
    case StandIn::DeviceLink: return ::symlink("/dev/zero", path.c_str()) == 0;
    case StandIn::Folder: return ::mkdir(path.c_str(), 0700) == 0;
    case StandIn::HugeSparseFile: {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) return false;
      const bool made = ::ftruncate(fd, static_cast<off_t>(kHugeSparseBytes)) == 0;
      ::close(fd);
      return made;
    }
    case StandIn::Socket: {
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      if (path.native().size() >= sizeof addr.sun_path) return false;
      std::strcpy(addr.sun_path, path.c_str());
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return false;
      const bool made = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
      ::close(fd);
      return made;
    }
  }
  return false;
}

// `read()` on a thread of its own: its answer, or nothing when it gave none within `limit`. The
// thread is then left running, since a reader waiting on a pipe or reading a device without end
// cannot be stopped; the test fails instead of hanging.
template <class T>
std::optional<T> answer_within(std::chrono::milliseconds limit, std::function<T()> read) {
  auto answer = std::make_shared<std::promise<T>>();
  auto got = answer->get_future();
  std::thread([answer, read = std::move(read)] { answer->set_value(read()); }).detach();
  if (got.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return got.get();
}

}  // namespace orlo::testing

#pragma once
// What the system says of processes, for tests that check nothing was left running and that
// a child holds none of the descriptors of the process that started it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "util/proc_stat.hpp"

namespace orlo::testing {

// What a file under /proc holds, or nothing when it cannot be read. A process that ends while
// it is looked at makes its files fail to open or to read (ESRCH): it has gone, which is no
// error. (A stream would throw from its read instead.)
inline std::optional<std::string> proc_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  if (n < 0) return std::nullopt;
  return text;
}

// The process exists and is not a zombie waiting to be reaped.
inline bool running(pid_t pid) {
  proc::ProcStat st;
  return proc::read_proc_stat(pid, st) && st.state != 'Z';
}

// Running processes whose command line is "sleep <seconds>", or, unless `exact`, holds it: the
// sleep and whatever is on its way to start it (`sh -c`, `nohup`, `setsid`).
inline std::vector<pid_t> sleepers(const std::string& seconds, bool exact = false) {
  std::vector<pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto read = proc_file(e.path() / "cmdline");
    if (!read) continue;
    std::string line = std::move(*read);
    std::replace(line.begin(), line.end(), '\0', ' ');
    const bool match = exact ? line == "sleep " + seconds + " " : line.find("sleep " + seconds) != std::string::npos;
    if (match && running(std::stoi(name))) out.push_back(std::stoi(name));
  }
  return out;
}

// A listening loopback socket and a pipe, opened without close-on-exec as a careless library
// might leave them: what this process starts must get neither.
struct LeftOpen {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int pipe_fds[2] = {-1, -1};
  LeftOpen() {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)!::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at);
    (void)!::listen(listener, 1);
    (void)!::pipe(pipe_fds);
  }
  ~LeftOpen() {
    for (int fd : {listener, pipe_fds[0], pipe_fds[1]})
      if (fd >= 0) ::close(fd);
  }
  LeftOpen(const LeftOpen&) = delete;
  LeftOpen& operator=(const LeftOpen&) = delete;
};

// The descriptors in an `ls -l /proc/self/fd` listing, number to target, without the one `ls`
// reads the listing through. A line ends "... <number> -> <target>".
inline std::map<int, std::string> listed_descriptors(const std::string& listing) {
  auto is_number = [](std::string_view t) {
    return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
  };
  std::map<int, std::string> out;
  std::istringstream in(listing);
  for (std::string l; std::getline(in, l);) {
    const auto arrow = l.find(" -> ");
    if (arrow == std::string::npos) continue;
    const auto space = l.rfind(' ', arrow - 1);
    const std::string number = l.substr(space == std::string::npos ? 0 : space + 1, arrow - (space + 1));
    const std::string target = l.substr(arrow + 4);
    // The folder `ls` lists: /proc/<its pid>/fd.
    const bool own = target.starts_with("/proc/") && target.ends_with("/fd") &&
                     is_number(std::string_view(target).substr(6, target.size() - 9));
    if (is_number(number) && !own) out[std::stoi(number)] = target;
  }
  return out;
}

// The descriptors another process holds, number to target (empty once it has ended).
inline std::map<int, std::string> descriptors_of(pid_t pid) {
  std::map<int, std::string> out;
  std::error_code ec;
  // Stepped with an error code: the listing of a process that ends meanwhile fails, never throws.
  for (std::filesystem::directory_iterator e("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && e != end;
       e.increment(ec)) {
    std::error_code link_ec;
    auto target = std::filesystem::read_symlink(e->path(), link_ec);
    if (!link_ec) out[std::stoi(e->path().filename().string())] = target.string();
  }
  return out;
}

// The numbers of a descriptor table, and whether any of it is a socket.
inline std::vector<int> numbers(const std::map<int, std::string>& fds) {
  std::vector<int> out;
  for (const auto& [n, target] : fds) out.push_back(n);
  return out;
}
inline bool holds_socket(const std::map<int, std::string>& fds) {
  return std::any_of(fds.begin(), fds.end(), [](const auto& e) { return e.second.starts_with("socket:"); });
}

}  // namespace orlo::testing

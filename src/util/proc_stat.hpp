#pragma once
// Every process of the system as /proc/<pid>/stat shows it, for the runner, its keeper
// (util/keeper_main.cpp) and the tests. Header-only, so the keeper, a program of its own, needs
// nothing else of the library. A process that ends while it is being read is passed over.
#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orlo::proc {

struct ProcStat {
  pid_t pid = 0;
  char state = 0;  // 'Z' for a zombie
  pid_t ppid = 0;
  pid_t pgrp = 0;
  char name[64] = {};  // the command name, cut to fit
};

// One process's line; false when it has ended or cannot be read.
inline bool read_proc_stat(pid_t pid, ProcStat& st) {
  char path[64], text[512];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  // "pid (name) state ppid pgrp ...": the name may hold anything, so read after its last ")".
  const char* open = std::strchr(text, '(');
  const char* close = std::strrchr(text, ')');
  int ppid = 0, pgrp = 0;
  if (!open || !close || close < open || std::sscanf(close + 1, " %c %d %d", &st.state, &ppid, &pgrp) != 3)
    return false;
  st.pid = pid;
  st.ppid = ppid;
  st.pgrp = pgrp;
  const std::size_t len = std::min<std::size_t>(static_cast<std::size_t>(close - open - 1), sizeof st.name - 1);
  std::memcpy(st.name, open + 1, len);
  st.name[len] = '\0';
  return true;
}

// Calls `fn(const ProcStat&)` for each process until it answers false.
template <typename Fn>
void for_each_process(Fn&& fn) {
  DIR* dir = ::opendir("/proc");
  if (!dir) return;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end || pid <= 0) continue;
    ProcStat st;
    if (!read_proc_stat(static_cast<pid_t>(pid), st)) continue;
    if (!fn(static_cast<const ProcStat&>(st))) break;
  }
  ::closedir(dir);
}

}  // namespace orlo::proc

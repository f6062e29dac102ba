#pragma once
// Every process of the system as /proc/<pid>/stat shows it, for the runner and its keeper
// (util/keeper_main.cpp). Header-only, so the keeper, a program of its own, needs nothing else
// of the library. A process that ends while it is being read is passed over.
#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orlo::proc {

struct ProcStat {
  pid_t pid = 0;
  char state = 0;  // 'Z' for a zombie
  pid_t ppid = 0;
  pid_t pgrp = 0;
};

// Calls `fn(const ProcStat&)` for each process until it answers false.
template <typename Fn>
void for_each_process(Fn&& fn) {
  DIR* dir = ::opendir("/proc");
  if (!dir) return;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end || pid <= 0) continue;
    char path[64], text[512];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) continue;
    text[n] = '\0';
    // "pid (name) state ppid pgrp ...": the name may hold anything, so read after its last ")".
    const char* close = std::strrchr(text, ')');
    ProcStat st;
    st.pid = static_cast<pid_t>(pid);
    int ppid = 0, pgrp = 0;
    if (!close || std::sscanf(close + 1, " %c %d %d", &st.state, &ppid, &pgrp) != 3) continue;
    st.ppid = ppid;
    st.pgrp = pgrp;
    if (!fn(static_cast<const ProcStat&>(st))) break;
  }
  ::closedir(dir);
}

}  // namespace orlo::proc

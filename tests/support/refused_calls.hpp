#pragma once
// Systems that lack a kernel call, made in the test's own process: a seccomp filter makes the
// calls fail as an older kernel, a sandbox or a file system such as FAT or a FUSE mount would.
// A filter cannot be taken back, so it is installed in a forked child (in_child_lacking), which
// then runs the real code and answers through its exit status and a pipe.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orlo::testing {

enum class Lacking {
  Openat2,       // openat2 fails with ENOSYS (a kernel before 5.6, a sandbox)
  UnnamedFiles,  // an open with O_TMPFILE fails with EOPNOTSUPP (FUSE, FAT)
  Links,         // link and linkat fail with EPERM (FAT)
  RenameFlags,   // renameat2 with a flag fails with EINVAL (no exchange, no no-replace)
  SharedMaps,    // mmap of a shared file fails with ENODEV (a FUSE mount with direct I/O)
  Flushes,       // fsync and fdatasync fail with EIO (a disk or mount that cannot flush)
  Renames,       // renameat2 and renameat fail with EACCES (a folder that cannot be changed for now)
};

namespace refused_detail {

struct Rule {
  int nr;
  int arg = -1;                         // the argument looked at, -1 none: the call always fails
  std::uint32_t bits = 0;               // fails when the argument has one of these bits
  std::optional<std::uint32_t> equals;  // or when it is this value
  int err;
};

inline std::vector<Rule> rules_for(Lacking what) {
  switch (what) {
    case Lacking::Openat2: return {{SYS_openat2, -1, 0, {}, ENOSYS}};
    case Lacking::UnnamedFiles: {
      constexpr std::uint32_t kUnnamed = 020000000;  // O_TMPFILE's own bit, without O_DIRECTORY's
      return {{SYS_openat, 2, kUnnamed, {}, EOPNOTSUPP}, {SYS_open, 1, kUnnamed, {}, EOPNOTSUPP}};
    }
    case Lacking::Links: return {{SYS_linkat, -1, 0, {}, EPERM}, {SYS_link, -1, 0, {}, EPERM}};
    case Lacking::RenameFlags: return {{SYS_renameat2, 4, 0xffffffffu, {}, EINVAL}};
    case Lacking::SharedMaps: return {{SYS_mmap, 3, MAP_SHARED, {}, ENODEV}};  // MAP_SHARED_VALIDATE has the bit too
    case Lacking::Flushes: return {{SYS_fsync, -1, 0, {}, EIO}, {SYS_fdatasync, -1, 0, {}, EIO}};
    case Lacking::Renames:
      return {{SYS_renameat2, -1, 0, {}, EACCES}, {SYS_renameat, -1, 0, {}, EACCES}, {SYS_rename, -1, 0, {}, EACCES}};
  }
  return {};
}

}  // namespace refused_detail

// Installs the filter in this process and every thread it starts from now on. False where it
// cannot be installed (another architecture, seccomp unavailable).
inline bool refuse_calls(const std::vector<Lacking>& lacking) {
#if defined(__x86_64__)
  using refused_detail::Rule;
  std::vector<sock_filter> prog;
  auto stmt = [&](std::uint16_t code, std::uint32_t k) { prog.push_back(BPF_STMT(code, k)); };
  auto jump = [&](std::uint16_t code, std::uint32_t k, std::uint8_t t, std::uint8_t f) {
    prog.push_back(BPF_JUMP(code, k, t, f));
  };
  stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
  jump(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0);
  stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  for (Lacking what : lacking) {
    for (const Rule& r : refused_detail::rules_for(what)) {
      // Each rule: the call's number, then (where it looks at one) the low word of an argument.
      stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
      jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(r.nr), 0, r.arg < 0 ? 1 : 3);
      if (r.arg >= 0) {
        stmt(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * r.arg));
        if (r.equals)
          jump(BPF_JMP | BPF_JEQ | BPF_K, *r.equals, 0, 1);
        else
          jump(BPF_JMP | BPF_JSET | BPF_K, r.bits, 0, 1);
      }
      stmt(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(r.err));
    }
  }
  stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
#else
  (void)lacking;
  return false;
#endif
}

// What a child that lacked the calls answered: its exit code (-1 for a signal, 77 where the
// filter could not be installed) and what it wrote to `out`.
struct ChildAnswer {
  int code = -1;
  std::string out;
};

// Runs `body` in a forked child lacking `lacking`; `body` writes what it finds to the text it
// is given and answers its exit code (0: as expected).
inline ChildAnswer in_child_lacking(const std::vector<Lacking>& lacking, const std::function<int(std::string&)>& body) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    ::close(fds[0]);
    std::string out;
    int code = 77;
    try {  // nothing may leave the child but its answer: the test runner is in it too
      if (refuse_calls(lacking)) code = body(out);
    } catch (const std::exception& e) {
      out += std::string("exception: ") + e.what();
      code = 1;
    }
    for (std::size_t done = 0; done < out.size();) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(code);
  }
  ::close(fds[1]);
  ChildAnswer answer;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) answer.out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  answer.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return answer;
}

// A child killed at a random moment of its work: `work` runs in a forked child lacking
// `lacking` (it never returns), and the child is killed `after` microseconds once it says it has
// begun. Answers whether it began and died of the kill.
inline bool kill_while_working(const std::vector<Lacking>& lacking, const std::function<bool()>& ready,
                               const std::function<void()>& work, useconds_t after) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::close(fds[0]);
    try {
      if (!refuse_calls(lacking) || !ready()) ::_exit(2);
      const char began = 1;
      if (::write(fds[1], &began, 1) != 1) ::_exit(2);
      work();
    } catch (...) {
    }
    ::_exit(3);
  }
  ::close(fds[1]);
  char began = 0;
  const bool started = ::read(fds[0], &began, 1) == 1;
  ::close(fds[0]);
  if (started) ::usleep(after);
  ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return started && WIFSIGNALED(status);
}

}  // namespace orlo::testing

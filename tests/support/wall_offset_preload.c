/* Steps the wall clock for one program and its children: loaded with LD_PRELOAD, it adds to
 * CLOCK_REALTIME (and to gettimeofday and time) the signed count of seconds that the file named
 * by ORLO_WALL_OFFSET_FILE holds in its first 8 bytes, read through a shared mapping at every
 * call, so a test changes it while the program runs. Every other clock, the steady and boot
 * clocks included, is left alone.
 *
 * It allocates nothing and calls the kernel directly, so it may run before the allocator is set
 * up (the allocator itself asks for the time while it starts). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static volatile const int64_t* offset_page;
static volatile int tried;

static int64_t offset_seconds(void) {
  if (!tried) {
    tried = 1;
    const char* path = getenv("ORLO_WALL_OFFSET_FILE");
    if (path) {
      int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        void* p = (void*)syscall(SYS_mmap, NULL, sizeof(int64_t), PROT_READ, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) offset_page = (volatile const int64_t*)p;
        syscall(SYS_close, fd);
      }
    }
  }
  return offset_page ? *offset_page : 0;
}

int clock_gettime(clockid_t id, struct timespec* ts) {
  long rc = syscall(SYS_clock_gettime, id, ts);
  if (rc == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE)) ts->tv_sec += offset_seconds();
  return (int)rc;
}

int gettimeofday(struct timeval* tv, void* tz) {
  struct timespec ts;
  (void)tz;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
  if (tv) {
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
  }
  return 0;
}

time_t time(time_t* out) {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return (time_t)-1;
  if (out) *out = ts.tv_sec;
  return ts.tv_sec;
}

/* Steps the wall clock for one program and its children: loaded with LD_PRELOAD, it adds to
 * CLOCK_REALTIME (and to gettimeofday and time) the signed count of seconds that the file named
 * by ORLO_WALL_OFFSET_FILE holds in its first 8 bytes, read through a shared mapping at every
 * call, so a test changes it while the program runs. Every other clock, the steady and boot
 * clocks included, is left alone.
 *
 * The waits until a time of that clock are shifted back by the same count, so a deadline taken
 * from a stepped read lies as far ahead as it was meant to (else a clock set back puts every
 * such deadline in the past, and the allocator's background threads spin on them): condition
 * variables on the wall clock, semaphores, timed locks and absolute sleeps.
 *
 * The clock reads allocate nothing and call the kernel directly, so they may run before the
 * allocator is set up (the allocator itself asks for the time while it starts); the real waits
 * are looked up when the library is loaded (or at a wait that comes before). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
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

/* A deadline of the stepped wall clock as one of the real wall clock. */
static struct timespec unstepped(const struct timespec* at) {
  struct timespec t = *at;
  t.tv_sec -= offset_seconds();
  return t;
}

typedef int (*cond_timedwait_fn)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
typedef int (*cond_clockwait_fn)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);
typedef int (*mutex_timedlock_fn)(pthread_mutex_t*, const struct timespec*);
typedef int (*mutex_clocklock_fn)(pthread_mutex_t*, clockid_t, const struct timespec*);
typedef int (*rwlock_timed_fn)(pthread_rwlock_t*, const struct timespec*);
typedef int (*rwlock_clock_fn)(pthread_rwlock_t*, clockid_t, const struct timespec*);
typedef int (*sem_timedwait_fn)(sem_t*, const struct timespec*);
typedef int (*sem_clockwait_fn)(sem_t*, clockid_t, const struct timespec*);
typedef int (*clock_nanosleep_fn)(clockid_t, int, const struct timespec*, struct timespec*);

static struct {
  cond_timedwait_fn cond_timedwait;
  cond_clockwait_fn cond_clockwait;
  mutex_timedlock_fn mutex_timedlock;
  mutex_clocklock_fn mutex_clocklock;
  rwlock_timed_fn rwlock_timedrdlock, rwlock_timedwrlock;
  rwlock_clock_fn rwlock_clockrdlock, rwlock_clockwrlock;
  sem_timedwait_fn sem_timedwait;
  sem_clockwait_fn sem_clockwait;
  clock_nanosleep_fn clock_nanosleep;
} real;
static pthread_once_t found = PTHREAD_ONCE_INIT;

static void find_real_waits(void) {
  /* The versioned condition variable, not the compatibility one dlsym would find first. */
  real.cond_timedwait = (cond_timedwait_fn)dlvsym(RTLD_NEXT, "pthread_cond_timedwait", "GLIBC_2.3.2");
  if (!real.cond_timedwait) real.cond_timedwait = (cond_timedwait_fn)dlsym(RTLD_NEXT, "pthread_cond_timedwait");
  real.cond_clockwait = (cond_clockwait_fn)dlsym(RTLD_NEXT, "pthread_cond_clockwait");
  real.mutex_timedlock = (mutex_timedlock_fn)dlsym(RTLD_NEXT, "pthread_mutex_timedlock");
  real.mutex_clocklock = (mutex_clocklock_fn)dlsym(RTLD_NEXT, "pthread_mutex_clocklock");
  real.rwlock_timedrdlock = (rwlock_timed_fn)dlsym(RTLD_NEXT, "pthread_rwlock_timedrdlock");
  real.rwlock_timedwrlock = (rwlock_timed_fn)dlsym(RTLD_NEXT, "pthread_rwlock_timedwrlock");
  real.rwlock_clockrdlock = (rwlock_clock_fn)dlsym(RTLD_NEXT, "pthread_rwlock_clockrdlock");
  real.rwlock_clockwrlock = (rwlock_clock_fn)dlsym(RTLD_NEXT, "pthread_rwlock_clockwrlock");
  real.sem_timedwait = (sem_timedwait_fn)dlsym(RTLD_NEXT, "sem_timedwait");
  real.sem_clockwait = (sem_clockwait_fn)dlsym(RTLD_NEXT, "sem_clockwait");
  real.clock_nanosleep = (clock_nanosleep_fn)dlsym(RTLD_NEXT, "clock_nanosleep");
}

/* At load, and again at a wait that comes before (another library's start-up). */
__attribute__((constructor)) static void find_real_waits_once(void) { pthread_once(&found, find_real_waits); }

static int wall(clockid_t id) { return id == CLOCK_REALTIME; }

/* glibc keeps the clock of a condition variable in bit 1 of `__wrefs` (set for the monotonic
 * clock by pthread_condattr_setclock; bit 0 says process-shared). */
static int cond_on_wall(const pthread_cond_t* c) { return (__atomic_load_n(&c->__data.__wrefs, __ATOMIC_RELAXED) & 2) == 0; }

int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* at) {
  find_real_waits_once();
  if (!real.cond_timedwait) return ENOSYS;
  if (!cond_on_wall(c)) return real.cond_timedwait(c, m, at);
  struct timespec t = unstepped(at);
  return real.cond_timedwait(c, m, &t);
}

int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t id, const struct timespec* at) {
  find_real_waits_once();
  if (!real.cond_clockwait) return ENOSYS;
  if (!wall(id)) return real.cond_clockwait(c, m, id, at);
  struct timespec t = unstepped(at);
  return real.cond_clockwait(c, m, id, &t);
}

int pthread_mutex_timedlock(pthread_mutex_t* m, const struct timespec* at) {
  find_real_waits_once();
  if (!real.mutex_timedlock) return ENOSYS;
  struct timespec t = unstepped(at);
  return real.mutex_timedlock(m, &t);
}

int pthread_mutex_clocklock(pthread_mutex_t* m, clockid_t id, const struct timespec* at) {
  find_real_waits_once();
  if (!real.mutex_clocklock) return ENOSYS;
  if (!wall(id)) return real.mutex_clocklock(m, id, at);
  struct timespec t = unstepped(at);
  return real.mutex_clocklock(m, id, &t);
}

int pthread_rwlock_timedrdlock(pthread_rwlock_t* l, const struct timespec* at) {
  find_real_waits_once();
  if (!real.rwlock_timedrdlock) return ENOSYS;
  struct timespec t = unstepped(at);
  return real.rwlock_timedrdlock(l, &t);
}

int pthread_rwlock_timedwrlock(pthread_rwlock_t* l, const struct timespec* at) {
  find_real_waits_once();
  if (!real.rwlock_timedwrlock) return ENOSYS;
  struct timespec t = unstepped(at);
  return real.rwlock_timedwrlock(l, &t);
}

int pthread_rwlock_clockrdlock(pthread_rwlock_t* l, clockid_t id, const struct timespec* at) {
  find_real_waits_once();
  if (!real.rwlock_clockrdlock) return ENOSYS;
  if (!wall(id)) return real.rwlock_clockrdlock(l, id, at);
  struct timespec t = unstepped(at);
  return real.rwlock_clockrdlock(l, id, &t);
}

int pthread_rwlock_clockwrlock(pthread_rwlock_t* l, clockid_t id, const struct timespec* at) {
  find_real_waits_once();
  if (!real.rwlock_clockwrlock) return ENOSYS;
  if (!wall(id)) return real.rwlock_clockwrlock(l, id, at);
  struct timespec t = unstepped(at);
  return real.rwlock_clockwrlock(l, id, &t);
}

int sem_timedwait(sem_t* s, const struct timespec* at) {
  find_real_waits_once();
  if (!real.sem_timedwait) {
    errno = ENOSYS;
    return -1;
  }
  struct timespec t = unstepped(at);
  return real.sem_timedwait(s, &t);
}

int sem_clockwait(sem_t* s, clockid_t id, const struct timespec* at) {
  find_real_waits_once();
  if (!real.sem_clockwait) {
    errno = ENOSYS;
    return -1;
  }
  if (!wall(id)) return real.sem_clockwait(s, id, at);
  struct timespec t = unstepped(at);
  return real.sem_clockwait(s, id, &t);
}

int clock_nanosleep(clockid_t id, int flags, const struct timespec* at, struct timespec* left) {
  find_real_waits_once();
  if (!real.clock_nanosleep) return ENOSYS;
  if (!wall(id) || !(flags & TIMER_ABSTIME)) return real.clock_nanosleep(id, flags, at, left);
  struct timespec t = unstepped(at);
  return real.clock_nanosleep(id, flags, &t, left);
}

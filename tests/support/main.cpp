// The test program's entry point. Background activities that a test started (the set-up
// step's loops and probes) may still be running on the shared run time's workers when the
// tests end; a normal exit would destroy the globals they use (loggers, configuration) under
// them. The tests' result is final once they have run, so the process ends without running
// static destructors; sanitized builds keep the normal exit, where the sanitizers report.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "shell/runtime.hpp"
#include "util/http.hpp"
#include "util/lifetime.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // As the program does at start-up: the HTTP library's per-thread state is made here, on the
  // main thread, not on whichever worker sends first.
  orlo::http::global_init();
  const int status = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // As the program does when it quits: the shared workers finish what the tests left running
  // (set-up probes, syncs) before the globals they read are destroyed, and the threads of their
  // own that commands started are joined once they have ended (ThreadSanitizer reports a
  // thread never joined). The sanitizers slow the work down many times over, and a worker still
  // busy at the deadline leaves every worker unjoined, so the wait is long; it ends as soon as
  // the work has.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  orlo::shell::shared_runtime().stop_and_join(deadline);
  orlo::lifetime::join_threads(deadline);
  return status;
#else
  std::fflush(nullptr);
  std::_Exit(status);
#endif
}

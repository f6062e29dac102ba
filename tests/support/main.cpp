// The test program's entry point. Background activities that a test started (the set-up
// step's loops and probes) may still be running on the shared run time's workers when the
// tests end; a normal exit would destroy the globals they use (loggers, configuration) under
// them. The tests' result is final once they have run, so the process ends without running
// static destructors; sanitized builds keep the normal exit, where the sanitizers report.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "util/http.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // As the program does at start-up: the HTTP library's per-thread state is made here, on the
  // main thread, not on whichever worker sends first.
  orlo::http::global_init();
  const int status = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return status;
#else
  std::fflush(nullptr);
  std::_Exit(status);
#endif
}

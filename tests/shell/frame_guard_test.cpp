// The frame-ancestors directive merged into a policy an answer already carries.
#include "shell/loopback/frame_guard.hpp"

#include <gtest/gtest.h>

namespace {

TEST(FrameGuard, OnePolicyWithTheDirectiveReplacedOrAdded) {
  struct Case {
    std::string policy, merged;
  };
  // Directive names match whole and in either case, so FRAME-ANCESTORS is dropped while
  // frame-ancestors-x stays. Repeated directives all go, empty ones between semicolons vanish, and
  // the single new directive lands at the end, even for an empty policy.
  const std::vector<Case> cases = {
      {"", "frame-ancestors 'none'"},
      {"default-src 'self'", "default-src 'self'; frame-ancestors 'none'"},
      {"default-src 'self'; frame-ancestors *; img-src data:", "default-src 'self'; img-src data:; frame-ancestors 'none'"},
      {" FRAME-ANCESTORS http://a.example ; ;frame-ancestors 'self'", "frame-ancestors 'none'"},
      {"frame-ancestors-x y; script-src 'self' 'sha256-AA='", "frame-ancestors-x y; script-src 'self' 'sha256-AA='; frame-ancestors 'none'"},
  };
  for (const auto& c : cases) EXPECT_EQ(orlo::shell::loopback::with_no_frame_ancestors(c.policy), c.merged) << c.policy;
}

}  // namespace

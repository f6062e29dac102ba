#include <gtest/gtest.h>

#include "shell/window/opener.hpp"

namespace {

using orlo::shell::window::is_allowed_open_target;

TEST(OpenerPattern, AcceptsMailPhoneAndWebAddressesOnly) {
  struct Case {
    const char* target;
    bool allowed;
  };
  const Case cases[] = {
      {"mailto:someone@example.com", true},
      {"tel:+15551234567x", false},  // "\w" must follow "tel:"; a "+" is not a word character
      {"tel:5551234567", true},
      {"http://example.com", true},
      {"https://slack.com/oauth/v2/authorize?client_id=1", true},
      {"HTTPS://EXAMPLE.COM", false},  // the pattern is case-sensitive
      {"https://", false},
      {"https://x", false},  // the pattern needs at least one character after the first word character
      {"file:///etc/passwd", false},
      {"ftp://example.com/file", false},
      {"javascript:alert(1)", false},
      {"mailto:", false},
      {"", false},
      {" https://example.com", false},
      {"/usr/bin/xterm", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_allowed_open_target(c.target), c.allowed) << "target: " << c.target;
}

TEST(OpenerPattern, RefusedTargetsAreNeverLaunched) {
  auto s = orlo::shell::window::open_target("file:///etc/passwd");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Not allowed to open path file:///etc/passwd");
  auto with = orlo::shell::window::open_target("https://example.com/a", "sh");
  ASSERT_FALSE(with);
  EXPECT_NE(with.error().find("not a known browser"), std::string::npos);
}

}  // namespace

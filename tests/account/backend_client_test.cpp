// Request addresses under the base URL, and path escaping.
#include "account/backend_client.hpp"

#include <gtest/gtest.h>

#include "util/url.hpp"

using namespace orlo::account;

// Checks helpers that need neither a service nor a session. Joining drops the slashes where base
// and path meet and puts one back, and an empty base leaves the path as it is. Escaping turns an
// id into a single path segment, and the second test covers status texts and the reading of JSON
// answers.
TEST(BackendClient, AddressesAndEscaping) {
  struct Join {
    const char* base;
    const char* path;
    const char* url;
  };
  for (const auto& c : std::vector<Join>{{"https://h", "/api/orlo/sync/", "https://h/api/orlo/sync/"},
                                         {"https://h///", "/api/orlo/sync/", "https://h/api/orlo/sync/"},
                                         {"https://h/", "api/orlo/sync/", "https://h/api/orlo/sync/"},
                                         {"https://h/prefix/", "//api/x/?a=1", "https://h/prefix/api/x/?a=1"},
                                         {"", "/api/x/", "/api/x/"}})
    EXPECT_EQ(join_url(c.base, c.path), c.url) << c.base << " + " << c.path;

  struct Escape {
    const char* text;
    const char* escaped;
  };
  // Escaping works on UTF-8 bytes: "é" is the two bytes C3 and A9, so it becomes two escapes.
  for (const auto& c : std::vector<Escape>{{"abc-1.2_3~", "abc-1.2_3~"},
                                           {"a/b", "a%2Fb"},
                                           {"../x", "..%2Fx"},
                                           {"a b?c&d=e#f", "a%20b%3Fc%26d%3De%23f"},
                                           {"é", "%C3%A9"},
                                           {"", ""}})
    EXPECT_EQ(orlo::escape_component(c.text), c.escaped) << c.text;
}

TEST(BackendClient, StatusTextsAndAnswerReading) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  // A code without a known reason phrase still yields a text.
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_TRUE(parse_answer(R"({"a":[1,2]})"));
  auto bad = parse_answer("<html>secret body</html>");
  ASSERT_FALSE(bad);
  // The reader names the position, never the text it read.
  EXPECT_EQ(bad.error().find("secret"), std::string::npos) << bad.error();
}

/*
 * Runs one table of base, reference and expected result through resolve_url_reference. The rows
 * share no state, so one can be added or moved freely, and a failing row is identified by its base
 * and reference.
 */
#include "util/url_reference.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The examples of RFC 3986 section 5.4, against its base, and the forms a peer's link takes
// against an address with a port.
TEST(UrlReference, ResolvesEveryFormOfReference) {
  struct Case {
    std::string base;
    std::string reference;
    std::string resolved;
  };
  // This base has both a parameter and a query, which shows what each reference keeps: "" keeps
  // d;p?q, "?y" keeps d;p but replaces the query, and "g" drops both.
  const std::string rfc = "http://a/b/c/d;p?q";
  const std::string stream = "http://127.0.0.1:8080/a/b/sse";
  // For "../g" the last segment d;p goes first, leaving /a/b/c/, then ".." removes c, giving
  // /a/b/g. A ".." with nothing left to remove is dropped, so "../../../g" still gives /a/g. Dots
  // after a "?" are query text and stay. A base without a path gains a slash before "messages".
  const std::vector<Case> cases = {
      {rfc, "g:h", "g:h"},
      {rfc, "g", "http://a/b/c/g"},
      {rfc, "./g", "http://a/b/c/g"},
      {rfc, "g/", "http://a/b/c/g/"},
      {rfc, "/g", "http://a/g"},
      {rfc, "//g", "http://g"},
      {rfc, "?y", "http://a/b/c/d;p?y"},
      {rfc, "g?y", "http://a/b/c/g?y"},
      {rfc, "#s", "http://a/b/c/d;p?q#s"},
      {rfc, "g?y#s", "http://a/b/c/g?y#s"},
      {rfc, ";x", "http://a/b/c/;x"},
      {rfc, "", "http://a/b/c/d;p?q"},
      {rfc, ".", "http://a/b/c/"},
      {rfc, "./", "http://a/b/c/"},
      {rfc, "..", "http://a/b/"},
      {rfc, "../g", "http://a/b/g"},
      {rfc, "../..", "http://a/"},
      {rfc, "../../g", "http://a/g"},
      {rfc, "../../../g", "http://a/g"},
      {rfc, "/./g", "http://a/g"},
      {rfc, "/../g", "http://a/g"},
      {rfc, "g.", "http://a/b/c/g."},
      {rfc, "..g", "http://a/b/c/..g"},
      {rfc, "./../g", "http://a/b/g"},
      {rfc, "g/./h", "http://a/b/c/g/h"},
      {rfc, "g/../h", "http://a/b/c/h"},
      {rfc, "g;x=1/../y", "http://a/b/c/y"},
      {rfc, "g?y/./x", "http://a/b/c/g?y/./x"},
      {rfc, "http:g", "http:g"},
      {stream, "messages?sid=1", "http://127.0.0.1:8080/a/b/messages?sid=1"},
      {stream, "../messages", "http://127.0.0.1:8080/a/messages"},
      {stream, "?sid=2", "http://127.0.0.1:8080/a/b/sse?sid=2"},
      {stream, "/messages", "http://127.0.0.1:8080/messages"},
      {stream, "//127.0.0.2:1/messages", "http://127.0.0.2:1/messages"},
      {"http://127.0.0.1:8080", "messages", "http://127.0.0.1:8080/messages"},
      {"http://127.0.0.1:8080?q", "", "http://127.0.0.1:8080?q"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(orlo::resolve_url_reference(c.base, c.reference), c.resolved) << c.base << " + " << c.reference;
}

}  // namespace

#include "util/path_segment.hpp"

#include "util/url.hpp"

namespace orlo {

Result<std::string> path_segment(std::string_view what, std::string_view value) {
  if (value.empty() || value == "." || value == "..")
    return fail("Invalid " + std::string(what) + ": the empty text, \".\" and \"..\" cannot be a path segment");
  // Everything but the unreserved characters is escaped, "/", "?", "#" and "%" included.
  return escape_component(value);
}

}  // namespace orlo

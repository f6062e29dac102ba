#include "util/path_segment.hpp"

namespace orlo {

Result<std::string> path_segment(std::string_view what, std::string_view value) {
  if (value.empty() || value == "." || value == "..")
    return fail("Invalid " + std::string(what) + ": the empty text, \".\" and \"..\" cannot be a path segment");
  // Everything but the unreserved characters is escaped, "/", "?", "#" and "%" included.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace orlo

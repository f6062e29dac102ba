#pragma once
// A value placed into a request path as one segment (an id, a key, a name): percent-encoded
// so that it cannot add segments, a query or a fragment, and refused when it is empty, "." or
// "..", which would name the parent or the collection itself once the address is normalised.
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace orlo {

// The encoded segment, or "Invalid {what}: ..." for "", "." and "..".
Result<std::string> path_segment(std::string_view what, std::string_view value);

}  // namespace orlo

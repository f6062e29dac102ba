#pragma once
// json_shape_refusal's scan, for a whole text and for one that arrives in pieces (a line read
// from a pipe): the refusal is found at the byte where it falls as the bytes come, so that a
// text it refuses need not be held whole.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_parse.hpp"

namespace orlo {

// Each `feed` gives the next piece and answers the refusal of the text so far, exactly as
// json_shape_refusal words it for the whole text; reset() starts a new text.
class JsonShapeScan {
 public:
  // `bound_depth` false: nesting is not refused (json_values_refusal's count).
  explicit JsonShapeScan(std::size_t max_values = kUnboundedValues, bool bound_depth = true)
      : max_values_(max_values), bound_depth_(bound_depth) {}
  std::optional<std::string> feed(std::string_view piece);
  void reset();

 private:
  std::size_t max_values_;
  bool bound_depth_;
  std::size_t offset_ = 0;  // bytes fed before this piece
  std::size_t values_ = 1;
  int depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;  // in a string, after a backslash
};

}  // namespace orlo

/*
 * Builds the errors and expectation phrases that the record reader templates in the header share.
 */
#include "records/record_io.hpp"

namespace orlo::records::detail {

std::string struct_expectation(std::string_view name) { return "struct " + std::string(name); }

// Name "Site" with count 2 gives "struct Site with 2 elements"; only a count of 1 takes the
// singular.
std::string struct_len_expectation(std::string_view name, std::size_t count) {
  return "struct " + std::string(name) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

Error missing_field(const ReadCtx& cx, std::string_view key, Pos at) {
  return read_error(cx, "missing field `" + std::string(key) + "`", at);
}

Error duplicate_field(const ReadCtx& cx, std::string_view key, Pos at) {
  return read_error(cx, "duplicate field `" + std::string(key) + "`", at);
}

// For a short array, `got` is the index of the first field that has neither an element nor a
// default.
Error invalid_length(const ReadCtx& cx, std::size_t got, std::string_view expected, Pos at) {
  return read_error(cx, "invalid length " + std::to_string(got) + ", expected " + std::string(expected), at);
}

// The array must hold more than `wanted` items, because items[wanted] is read as the first extra
// one.
Error too_many_elements(const ReadCtx& cx, const Node& array, std::size_t wanted) {
  // From text the reader stops at the first extra element; a parsed value reports the
  // whole array's length.
  if (cx.from_text) return read_error(cx, "trailing characters", array.items[wanted].start);
  return fail("invalid length " + std::to_string(array.items.size()) + ", expected fewer elements in array");
}

}  // namespace orlo::records::detail

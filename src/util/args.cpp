/*
 * Converts JSON values to C++ types for the required and optional templates, which pick an
 * overload by passing a null pointer of the wanted type. A failed conversion returns only the
 * detail text, and the templates wrap it with invalid_args to name the key and command.
 * Out-of-range integers are errors and are not wrapped or clamped.
 */
#include "util/args.hpp"

#include <limits>

#include "util/json_describe.hpp"

namespace orlo::args {

namespace detail {

Error invalid_args(std::string_view command, std::string_view key, const std::string& detail) {
  return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + detail);
}

namespace {
Error mismatch(const json& v, const char* expected) {
  return fail("invalid type: " + describe_json(v) + ", expected " + expected);
}
}  // namespace

// Accepts any value, null included, which is why `required` lets null through for this type alone.
Result<json> convert(const json& v, const json*) { return v; }

Result<Object> convert(const json& v, const Object*) {
  if (!v.is_object()) return mismatch(v, "a map");
  return Object{v};
}

Result<std::string> convert(const json& v, const std::string*) {
  if (!v.is_string()) return mismatch(v, "a string");
  return v.get<std::string>();
}

Result<bool> convert(const json& v, const bool*) {
  if (!v.is_boolean()) return mismatch(v, "a boolean");
  return v.get<bool>();
}

Result<std::int32_t> convert(const json& v, const std::int32_t*) {
  if (!v.is_number_integer()) return mismatch(v, "i32");
  // The unsigned form is compared as unsigned first, since a huge value read as int64 could turn
  // negative and seem to fit. 3000000000 is refused, as the limit is 2147483647.
  const bool fits = v.is_number_unsigned()
                        ? v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                        : v.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                              v.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
  if (!fits) return fail("invalid value: integer `" + v.dump() + "`, expected i32");
  return static_cast<std::int32_t>(v.get<std::int64_t>());
}

Result<std::int64_t> convert(const json& v, const std::int64_t*) {
  // is_number_integer is also true for unsigned values, so those are excluded here and
  // range-checked below.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
    return fail("invalid value: integer `" + v.dump() + "`, expected i64");
  }
  return mismatch(v, "i64");
}

Result<std::uint64_t> convert(const json& v, const std::uint64_t*) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // Reached by integers stored as signed, such as -1; a fraction such as 1.5 is a type mismatch
  // instead.
  if (v.is_number_integer()) return fail("invalid value: integer `" + v.dump() + "`, expected u64");
  return mismatch(v, "u64");
}

// Integers are accepted too: 3 becomes 3.0.
Result<double> convert(const json& v, const double*) {
  if (!v.is_number()) return mismatch(v, "f64");
  return v.get<double>();
}

Result<std::vector<std::string>> convert(const json& v, const std::vector<std::string>*) {
  if (!v.is_array()) return mismatch(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    // The first element that is not a string fails the whole list, and the error describes that
    // element.
    if (!item.is_string()) return mismatch(item, "a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace detail
}  // namespace orlo::args

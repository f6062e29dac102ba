#pragma once
// Decoding of call arguments by their camelCase keys, shared by the application's commands and
// the shell's plugins, with the error texts the page receives:
// "invalid args `{key}` for command `{command}`: {detail}".
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/result.hpp"

namespace orlo::args {

using json = nlohmann::json;


// A JSON object argument ("options"): anything else is a type mismatch.
struct Object {
  json value;
};

namespace detail {
Error invalid_args(std::string_view command, std::string_view key, const std::string& detail);
Result<json> convert(const json& v, const json* /*tag*/);
Result<Object> convert(const json& v, const Object* /*tag*/);
Result<std::string> convert(const json& v, const std::string* /*tag*/);
Result<bool> convert(const json& v, const bool* /*tag*/);
Result<std::int32_t> convert(const json& v, const std::int32_t* /*tag*/);
Result<std::int64_t> convert(const json& v, const std::int64_t* /*tag*/);
Result<std::uint64_t> convert(const json& v, const std::uint64_t* /*tag*/);
Result<double> convert(const json& v, const double* /*tag*/);
Result<std::vector<std::string>> convert(const json& v, const std::vector<std::string>* /*tag*/);
}  // namespace detail

// A required argument of `command`: missing, null or of the wrong type is an error.
template <class T>
Result<T> required(const json& args, std::string_view command, std::string_view key) {
  auto it = args.is_object() ? args.find(std::string(key)) : args.end();
  if (it == args.end() || (it->is_null() && !std::is_same_v<T, json>))
    return detail::invalid_args(command, key,
                                "command " + std::string(command) + " missing required key " + std::string(key));
  auto r = detail::convert(*it, static_cast<const T*>(nullptr));
  if (!r) return detail::invalid_args(command, key, r.error());
  return r;
}

// An optional argument of `command`: absent or null gives nothing.
template <class T>
Result<std::optional<T>> optional(const json& args, std::string_view command, std::string_view key) {
  auto it = args.is_object() ? args.find(std::string(key)) : args.end();
  if (it == args.end() || it->is_null()) return std::optional<T>();
  auto r = detail::convert(*it, static_cast<const T*>(nullptr));
  if (!r) return detail::invalid_args(command, key, r.error());
  return std::optional<T>(std::move(*r));
}

}  // namespace orlo::args

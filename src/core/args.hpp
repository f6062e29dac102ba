#pragma once
// Decoding of a command's arguments by their camelCase keys, with the error texts the page
// receives: "invalid args `{key}` for command `{command}`: {detail}".
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/ipc.hpp"
#include "util/result.hpp"

namespace orlo::core {

using json = nlohmann::json;

namespace detail {
Error invalid_args(const shell::Invocation& inv, std::string_view key, const std::string& detail);
Result<json> convert(const json& v, const json* /*tag*/);
Result<std::string> convert(const json& v, const std::string* /*tag*/);
Result<bool> convert(const json& v, const bool* /*tag*/);
Result<std::int64_t> convert(const json& v, const std::int64_t* /*tag*/);
Result<std::uint64_t> convert(const json& v, const std::uint64_t* /*tag*/);
Result<double> convert(const json& v, const double* /*tag*/);
Result<std::vector<std::string>> convert(const json& v, const std::vector<std::string>* /*tag*/);
}  // namespace detail

// A required argument: missing, null or of the wrong type is an error.
template <class T>
Result<T> arg(const shell::Invocation& inv, std::string_view key) {
  auto it = inv.args.is_object() ? inv.args.find(std::string(key)) : inv.args.end();
  if (it == inv.args.end() || (it->is_null() && !std::is_same_v<T, json>))
    return detail::invalid_args(inv, key, "command " + inv.command + " missing required key " + std::string(key));
  auto r = detail::convert(*it, static_cast<const T*>(nullptr));
  if (!r) return detail::invalid_args(inv, key, r.error());
  return r;
}

// An optional argument: absent or null gives nothing.
template <class T>
Result<std::optional<T>> opt_arg(const shell::Invocation& inv, std::string_view key) {
  auto it = inv.args.is_object() ? inv.args.find(std::string(key)) : inv.args.end();
  if (it == inv.args.end() || it->is_null()) return std::optional<T>();
  auto r = detail::convert(*it, static_cast<const T*>(nullptr));
  if (!r) return detail::invalid_args(inv, key, r.error());
  return std::optional<T>(std::move(*r));
}

}  // namespace orlo::core

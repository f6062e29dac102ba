#pragma once
// Helpers of the lenient builders: a member of the wrong JSON type counts as absent.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orlo::records::lenient {

// The member `key` of `v` when `v` is an object that has it.
inline const nlohmann::json* member(const nlohmann::json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

inline std::optional<std::string> text(const nlohmann::json& v, std::string_view key) {
  const auto* m = member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

inline std::string text_or(const nlohmann::json& v, std::string_view key, std::string_view fallback) {
  auto t = text(v, key);
  return t ? std::move(*t) : std::string(fallback);
}

// An integer written without fraction or exponent that fits 64 signed bits, kept to its low
// 32 bits (two's complement); anything else gives 0.
inline std::int32_t low_i32_or_zero(const nlohmann::json& v, std::string_view key) {
  const auto* m = member(v, key);
  if (!m) return 0;
  std::int64_t wide = 0;
  if (m->is_number_unsigned()) {
    const auto u = m->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
    wide = static_cast<std::int64_t>(u);
  } else if (m->is_number_integer()) {
    wide = m->get<std::int64_t>();
  } else {
    return 0;
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide) & 0xFFFFFFFFu));
}

// Any JSON number as a 64-bit real.
inline std::optional<double> real(const nlohmann::json& v, std::string_view key) {
  const auto* m = member(v, key);
  if (!m || !m->is_number()) return std::nullopt;
  return m->get<double>();
}

}  // namespace orlo::records::lenient

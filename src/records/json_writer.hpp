#pragma once
// The JSON writer of the records: compact (no white space at all) or indented (one member
// or item per line, ": " after keys, "[]"/"{}" when empty, no final line break). Strings
// escape only the quote, the backslash and characters below U+0020; 64-bit reals come out
// in their shortest round-trip form with ".0" for whole numbers, non-finite ones as null.
// Generic json values are written with their object keys in ascending byte order.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace orlo::records {

class Writer {
 public:
  // An empty indent unit gives the compact form.
  explicit Writer(std::string indent_unit = {}) : unit_(std::move(indent_unit)) {}

  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  void null();
  void boolean(bool b);
  void integer(std::int64_t i);
  void unsigned_integer(std::uint64_t u);
  void real(double d);
  void string(std::string_view s);
  void value(const nlohmann::json& v);
  void value(const nlohmann::ordered_json& v);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();
  template <class J>
  void any(const J& v);

  std::string unit_;
  std::string out_;
  // Per open container: whether it has an element yet.
  std::vector<bool> has_items_;
  bool after_key_ = false;
};

// The shortest round-trip form of a finite double ("2.5", "3.0", "1e16", "1.5e-7").
std::string format_real(double v);

// A JSON string literal with the minimal escaping above.
std::string quote(std::string_view s);

// Writes a generic value in the compact form with sorted object keys.
std::string dump_compact(const nlohmann::json& v);

}  // namespace orlo::records

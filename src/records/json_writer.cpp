/*
 * Builds JSON text by appending to one string as values are announced. A stack with one flag per
 * open container decides where commas and line breaks go, and a separate flag marks that a key has
 * just been written, so its value follows without a separator. Calls must nest properly: within an
 * object each value needs a key() before it, and each begin needs its matching end. Generic json
 * values are walked recursively through the same calls, and the number and string formatters also
 * work on their own.
 */
#include "records/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace orlo::records {

// Takes the shortest digits and the exponent from to_chars and lays them out anew. `v` must be
// finite, since the code relies on an exponent being present; Writer::real() checks this before
// calling.
std::string format_real(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));  // "-d.ddde+XX", shortest digits
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  const int exp10 = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
  const int n = static_cast<int>(digits.size());
  // For 1234.5 the text is "1.2345e+03": digits "12345", n = 5, kk = 4 and k = -1, so the point
  // falls after the fourth digit.
  const int kk = exp10 + 1;  // position of the decimal point after the first kk digits
  const int k = kk - n;
  // Whole numbers, padded with k zeros: 300 has digits "3", kk = 3 and k = 2, giving "300.0". 1e15
  // is still written out, while 1e16 has kk = 17 and takes the exponent form.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string quote(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (char c : s) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test below as
    // control characters; as unsigned they are copied unchanged.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += hex[u >> 4];
          out += hex[u & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// Indents by the number of containers open at the time of the call, so the end methods pop their
// container first to align the closing bracket with the line that opened it.
void Writer::newline_indent() {
  out_ += '\n';
  for (std::size_t d = 0; d < has_items_.size(); ++d) out_ += unit_;
}

void Writer::before_value() {
  // key() has already written the comma and the indentation for this member, so the value only
  // clears the flag.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
  if (!unit_.empty()) newline_indent();
}

void Writer::begin_object() {
  // Must precede the push, because the separator and the flag belong to the enclosing container.
  before_value();
  out_ += '{';
  has_items_.push_back(false);
}

void Writer::key(std::string_view k) {
  // Reads the flag of the innermost container, so an object must be open.
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
  if (!unit_.empty()) newline_indent();
  out_ += quote(k);
  out_ += unit_.empty() ? ":" : ": ";
  after_key_ = true;
}

void Writer::end_object() {
  const bool had = has_items_.back();
  has_items_.pop_back();
  // An object without members gets no line break and stays "{}".
  if (had && !unit_.empty()) newline_indent();
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  has_items_.push_back(false);
}

void Writer::end_array() {
  const bool had = has_items_.back();
  has_items_.pop_back();
  if (had && !unit_.empty()) newline_indent();
  out_ += ']';
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::integer(std::int64_t i) {
  before_value();
  out_ += std::to_string(i);
}

void Writer::unsigned_integer(std::uint64_t u) {
  before_value();
  out_ += std::to_string(u);
}

void Writer::real(double d) {
  before_value();
  // JSON has no notation for infinities or NaN.
  out_ += std::isfinite(d) ? format_real(d) : "null";
}

void Writer::string(std::string_view s) {
  before_value();
  out_ += quote(s);
}

// One walk for both json types. Object members go through key(), so the recursive call for the
// value finds the after-key flag set. Kinds with no JSON form, such as binary, are written as
// null.
template <class J>
void Writer::any(const J& v) {
  switch (v.type()) {
    case J::value_t::null: null(); break;
    case J::value_t::boolean: boolean(v.template get<bool>()); break;
    case J::value_t::number_integer: integer(v.template get<std::int64_t>()); break;
    case J::value_t::number_unsigned: unsigned_integer(v.template get<std::uint64_t>()); break;
    case J::value_t::number_float: real(v.template get<double>()); break;
    case J::value_t::string: string(v.template get_ref<const std::string&>()); break;
    case J::value_t::array:
      begin_array();
      for (const auto& item : v) any(item);
      end_array();
      break;
    case J::value_t::object:
      // A json object iterates in ascending key order; an ordered_json keeps its own order.
      begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key());
        any(it.value());
      }
      end_object();
      break;
    default: null(); break;
  }
}

void Writer::value(const nlohmann::json& v) { any(v); }
void Writer::value(const nlohmann::ordered_json& v) { any(v); }

std::string dump_compact(const nlohmann::json& v) {
  Writer w;
  w.value(v);
  return w.take();
}

}  // namespace orlo::records

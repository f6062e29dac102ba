#include "util/json_parse.hpp"

#include "util/utf8.hpp"

namespace orlo {

std::optional<std::string> json_shape_refusal(std::string_view text, std::size_t max_values) {
  // Brackets and commas count only outside strings; inside a string a backslash escapes the
  // next byte. The parser stops at the first byte that is not JSON, and up to there this
  // reading of strings is the parser's own.
  int depth = 0;
  std::size_t values = 1;  // the outermost; each bracket opens a first item, each comma one more
  bool in_string = false;
  auto refuse = [](std::string what, std::size_t at) { return what + " (at byte " + std::to_string(at + 1) + ")"; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > kMaxJsonDepth)
          return refuse("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels", i);
        [[fallthrough]];
      case ',':
        if (max_values != kUnboundedValues && ++values > max_values)
          return refuse("more than " + std::to_string(max_values) + " values", i);
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return std::nullopt;
}

Result<nlohmann::json> parse_json(std::string_view text, JsonErrorDetail detail, std::size_t max_values) {
  if (auto refusal = json_shape_refusal(text, max_values)) return fail(std::move(*refusal));
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    if (detail == JsonErrorDetail::PositionOnly) return fail("not valid JSON (at byte " + std::to_string(e.byte) + ")");
    return fail(utf8::lossy(e.what()));
  } catch (const nlohmann::json::exception& e) {
    // A number too large for a double.
    if (detail == JsonErrorDetail::PositionOnly) return fail("not valid JSON (a number out of range)");
    return fail(utf8::lossy(e.what()));
  }
}

nlohmann::json parse_json_or_discarded(std::string_view text) {
  auto value = parse_json(text, JsonErrorDetail::PositionOnly);
  if (!value) return nlohmann::json(nlohmann::json::value_t::discarded);
  return std::move(*value);
}

}  // namespace orlo

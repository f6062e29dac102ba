#include "util/json_parse.hpp"

// The installed simdjson library is built with threads enabled, which adds a member to its
// parser: the header must be read the same way, whatever this file's own flags are.
#ifndef SIMDJSON_THREADS_ENABLED
#define SIMDJSON_THREADS_ENABLED 1
#endif
#include <simdjson.h>

#include <cstdint>
#include <cstring>

#include "util/huge_pages.hpp"
#include "util/json_shape_scan.hpp"
#include "util/utf8.hpp"

namespace orlo {

namespace {

// Brackets and commas count only outside strings; inside a string a backslash escapes the next
// byte. The parser stops at the first byte that is not JSON, and up to there this reading of
// strings is the parser's own.
std::optional<std::string> shape_scan(std::string_view text, std::size_t max_values, bool bound_depth) {
  return JsonShapeScan(max_values, bound_depth).feed(text);
}

static_assert(kJsonReadAhead >= simdjson::SIMDJSON_PADDING);

// Texts up to this size reuse one parser per thread (its buffers are several times the
// largest text it has parsed); a larger one gets its own, freed when it is done.
constexpr std::size_t kSharedParserLimit = 64 * 1024;

// Builds the value nlohmann's parser would build from the same text. Numbers: an integer that
// fits 64 bits is unsigned unless negative (as nlohmann reads it); any other number is a
// double. A string longer than `take_above` is copied into `spare` (the parsed text's own
// buffer, no longer read once the text is parsed), which becomes the value's string; at most
// one string is that long.
class FromDom {
 public:
  FromDom(std::string* spare, std::size_t take_above) : spare_(spare), take_above_(take_above) {}

  nlohmann::json build(simdjson::dom::element e) {
    using Type = simdjson::dom::element_type;
    switch (e.type()) {
      case Type::ARRAY: {
        const simdjson::dom::array items = e.get_array().value_unsafe();
        nlohmann::json out = nlohmann::json::array();
        auto& list = out.get_ref<nlohmann::json::array_t&>();
        list.reserve(items.size());
        for (simdjson::dom::element item : items) list.push_back(build(item));
        return out;
      }
      case Type::OBJECT: {
        const simdjson::dom::object members = e.get_object().value_unsafe();
        nlohmann::json out = nlohmann::json::object();
        auto& map = out.get_ref<nlohmann::json::object_t&>();
        // A key given twice keeps its last value, as in nlohmann's parser.
        for (simdjson::dom::key_value_pair m : members) map[std::string(m.key)] = build(m.value);
        return out;
      }
      case Type::INT64: {
        const std::int64_t v = e.get_int64().value_unsafe();
        return v >= 0 ? nlohmann::json(static_cast<std::uint64_t>(v)) : nlohmann::json(v);
      }
      case Type::UINT64: return e.get_uint64().value_unsafe();
      case Type::DOUBLE: return e.get_double().value_unsafe();
      case Type::STRING: {
        const std::string_view text = e.get_string().value_unsafe();
        if (!spare_ || text.size() <= take_above_) return std::string(text);
        spare_->assign(text);  // within its capacity: the escaped text was longer
        nlohmann::json out(std::move(*spare_));
        spare_ = nullptr;
        return out;
      }
      case Type::BOOL: return e.get_bool().value_unsafe();
      case Type::NULL_VALUE: break;
    }
    return nullptr;
  }

 private:
  std::string* spare_;
  std::size_t take_above_;
};

// The value of a text that simdjson takes, or nothing: simdjson refuses everything nlohmann
// refuses (and a few texts nlohmann takes: a byte-order mark, integers beyond 64 bits), so
// only its refusals need the slower parser. It reads long strings at memory speed, where
// nlohmann's lexer takes one character at a time. `padded`: kJsonReadAhead bytes after the
// text may be read. `spare`: the string holding the text, which the value may take.
std::optional<nlohmann::json> fast_parse(std::string_view text, bool padded, std::string* spare) {
  simdjson::dom::element root;
  if (text.size() <= kSharedParserLimit) {
    static thread_local simdjson::dom::parser shared;
    if (shared.parse(text.data(), text.size(), !padded).get(root) != simdjson::SUCCESS) return std::nullopt;
    return FromDom(nullptr, 0).build(root);
  }
  // The document's string buffer is written once, as far as the text is long: sized here, so
  // that it can be given huge pages before the parser fills it.
  simdjson::dom::parser own;
  simdjson::dom::document doc;
  if (doc.allocate(text.size()) != simdjson::SUCCESS) return std::nullopt;
  advise_huge_pages(doc.string_buf.get(), text.size());
  if (own.parse_into_document(doc, text.data(), text.size(), !padded).get(root) != simdjson::SUCCESS)
    return std::nullopt;
  return FromDom(spare, text.size() / 2).build(root);
}

// How much of the text a refusal quotes: its beginning says what the peer sent (a page, a
// word), and an excerpt from the start is masked whole (a cut into its middle could begin
// inside a secret, where no mask knows it).
constexpr std::size_t kExcerptChars = 40;

// "not valid JSON (at byte N): `…`" (`byte` counts from 1, as the parser does); a text that ends
// too early or holds nothing says so instead.
std::string refusal_with_excerpt(std::string_view text, std::size_t byte) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return "not valid JSON (the text is empty)";
  const std::string where = "not valid JSON (at byte " + std::to_string(byte) + ")";
  if (byte > text.size()) return where + ": the text ends before its value does";
  return where + ": `" + utf8::excerpt(text, kExcerptChars) + "`";
}

Result<nlohmann::json> parse_checked(std::string_view text, JsonErrorDetail detail, std::size_t max_values, bool padded,
                                     std::string* spare) {
  if (auto refusal = json_shape_refusal(text, max_values)) return fail(std::move(*refusal));
  if (auto value = fast_parse(text, padded, spare)) return std::move(*value);
  // Not taken by the fast parser: nlohmann's parser gives the value or the refusal's words.
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // The parser's own words ("[json.exception.parse_error.101] …") are not for a user, and
    // quote the whole token it stopped in, which may be megabytes long.
    if (detail == JsonErrorDetail::PositionOnly) return fail("not valid JSON (at byte " + std::to_string(e.byte) + ")");
    return fail(refusal_with_excerpt(text, e.byte));
  } catch (const nlohmann::json::exception&) {
    return fail("not valid JSON (a number out of range)");
  }
}

}  // namespace

std::optional<std::string> JsonShapeScan::feed(std::string_view piece) {
  const char* const data = piece.data();
  const std::size_t size = piece.size();
  auto refuse = [&](std::string what, std::size_t at) {
    return what + " (at byte " + std::to_string(offset_ + at + 1) + ")";
  };
  std::size_t i = 0;
  while (i < size) {
    if (in_string_) {
      // The string ends at the first quote after an even run of backslashes (each pair is one
      // escaped backslash); memchr keeps long strings (images in base64) cheap. A backslash that
      // ended the last piece escapes this one's first byte.
      if (escaped_) {
        escaped_ = false;
        ++i;
        continue;
      }
      const void* hit = std::memchr(data + i, '"', size - i);
      const std::size_t q = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - data) : size;
      std::size_t run = 0;
      while (q - run > i && data[q - run - 1] == '\\') ++run;
      if (!hit) {
        escaped_ = run % 2 == 1;
        break;
      }
      in_string_ = run % 2 == 1;
      i = q + 1;
      continue;
    }
    switch (data[i]) {
      case '"': in_string_ = true; break;
      case '[':
      case '{':
        if (++depth_ > kMaxJsonDepth && bound_depth_)
          return refuse("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels", i);
        [[fallthrough]];
      case ',':
        if (max_values_ != kUnboundedValues && ++values_ > max_values_)
          return refuse("more than " + std::to_string(max_values_) + " values", i);
        break;
      case ']':
      case '}':
        if (depth_ > 0) --depth_;
        break;
      default: break;
    }
    ++i;
  }
  offset_ += size;
  return std::nullopt;
}

void JsonShapeScan::reset() { *this = JsonShapeScan(max_values_, bound_depth_); }

std::optional<std::string> json_shape_refusal(std::string_view text, std::size_t max_values) {
  return shape_scan(text, max_values, true);
}

std::optional<std::string> json_values_refusal(std::string_view text, std::size_t max_values) {
  if (max_values == kUnboundedValues) return std::nullopt;
  return shape_scan(text, max_values, false);
}

Result<nlohmann::json> parse_json(std::string_view text, JsonErrorDetail detail, std::size_t max_values) {
  return parse_checked(text, detail, max_values, false, nullptr);
}

Result<nlohmann::json> parse_json_owned(std::string text, JsonErrorDetail detail, std::size_t max_values) {
  const bool padded = text.capacity() - text.size() >= kJsonReadAhead;
  return parse_checked(text, detail, max_values, padded, &text);
}

nlohmann::json parse_json_or_discarded(std::string_view text, std::size_t max_values) {
  auto value = parse_json(text, JsonErrorDetail::PositionOnly, max_values);
  if (!value) return nlohmann::json(nlohmann::json::value_t::discarded);
  return std::move(*value);
}

}  // namespace orlo

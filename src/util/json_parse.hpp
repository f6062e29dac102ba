#pragma once
// The one way JSON text from outside the program (request bodies, page messages, files,
// answers of peers) becomes a JSON value: its shape is checked before any value is built.
// Nesting is bounded everywhere, so that copying, comparing and writing an accepted value
// (all recursive) stay shallow; the page's calls also bound their number of elements, so that
// one call cannot cost seconds of work and gigabytes of memory.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace orlo {

// Arrays and objects may nest this deep; one more level is refused. The strict record
// reader uses the same bound.
inline constexpr int kMaxJsonDepth = 127;

inline constexpr std::size_t kUnboundedValues = 0;

// How a refusal is worded: "not valid JSON (at byte N)", followed for `Quoted` by a short
// excerpt of the text's beginning (invalid UTF-8 replaced, held secrets masked): ": `…`";
// text that may hold secrets (a settings file) is reported by position only.
enum class JsonErrorDetail { Quoted, PositionOnly };

// Why the text is refused before parsing, or nothing: "nested deeper than 127 levels (at byte
// N)", or "more than M values (at byte N)" where every array, object, member value and item
// is one value (an empty array or object counts twice). Exact for every text the parser would
// read up to the byte named.
std::optional<std::string> json_shape_refusal(std::string_view text, std::size_t max_values = kUnboundedValues);

// The same count without the nesting bound, for readers that report nesting in their own words.
std::optional<std::string> json_values_refusal(std::string_view text, std::size_t max_values);

// One JSON value filling the whole text (white space around it allowed), within the bounds.
Result<nlohmann::json> parse_json(std::string_view text, JsonErrorDetail detail = JsonErrorDetail::Quoted,
                                  std::size_t max_values = kUnboundedValues);

// Bytes past the end of a text that the fast parser may read (never write). A text whose
// string has this much capacity left after it is parsed where it is, without a copy.
inline constexpr std::size_t kJsonReadAhead = 64;

// As parse_json, for a text the caller gives up: read in place when its string leaves
// kJsonReadAhead bytes of capacity after it, and its buffer reused for a string of the value
// that fills more than half of it (an image in base64), so that a large text costs no second
// buffer of its size.
Result<nlohmann::json> parse_json_owned(std::string text, JsonErrorDetail detail = JsonErrorDetail::Quoted,
                                        std::size_t max_values = kUnboundedValues);

// For answers of peers and stored texts read leniently: the parsed value, or a discarded value
// when the text is not one JSON value within the bounds (as `json::parse(text, nullptr,
// false)`, but never a value too deep to copy or write).
nlohmann::json parse_json_or_discarded(std::string_view text, std::size_t max_values = kUnboundedValues);

}  // namespace orlo

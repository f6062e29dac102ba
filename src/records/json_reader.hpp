#pragma once
// The strict JSON reader underneath every record: a parser of JSON text into a tree that
// keeps what a plain json value loses (member order, repeated keys, the text position of
// every value), and the scalar readers with the error texts that record readers report.
// Records read from an already-parsed value go through the same tree, without positions.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_parse.hpp"
#include "util/result.hpp"

namespace orlo::records {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// A position in the text: line from 1; column counts the characters consumed on that line,
// so it names the last character read (0 right after a line break).
struct Pos {
  std::size_t line = 0;
  std::size_t column = 0;
};

struct Member;

struct Node {
  enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t int_value = 0;    // Kind::Int: a negative integer
  std::uint64_t uint_value = 0;  // Kind::UInt: a non-negative integer
  double float_value = 0;        // Kind::Float: a number with fraction or exponent, or too large
  std::string text;              // Kind::String
  std::vector<Node> items;       // Kind::Array
  std::vector<Member> members;   // Kind::Object, in text order, repeated keys kept
  Pos start;                     // first character of the value
  Pos end;                       // last character of the value

  bool is_container() const { return kind == Kind::Array || kind == Kind::Object; }
};

struct Member {
  std::string key;
  Pos key_end;  // the key's closing quote
  Node value;
};

// Arrays and objects may nest as deep as anywhere else in the program; one more level is
// "recursion limit exceeded".
inline constexpr int kMaxDepth = kMaxJsonDepth;

// Parses one JSON value that must fill the whole text (white space may follow it).
// Errors carry " at line L column C". A text from a peer is bounded in its number of values
// (see util/peer_json_bounds.hpp): over the bound it is "more than N values (at byte M)".
Result<Node> parse_document(std::string_view text, std::size_t max_values = kUnboundedValues);

// Room for elements that this thread's reader keeps between texts: at most 4,096 of each
// kind, whatever the largest text it has read.
std::size_t scratch_elements_kept();

// The tree of an already-parsed value (no positions; object keys in the value's order).
Node node_from_value(const json& v);

// The generic JSON value of a node; a key given twice keeps its last value.
json node_to_json(const Node& n);

// Where a record read comes from: text errors carry positions, and an array with more
// elements than a record has members is reported differently.
struct ReadCtx {
  bool from_text = false;
};

// Builds a reader error; text reads get the position appended.
Error read_error(const ReadCtx& cx, std::string message, Pos at);

// How a value is named in "invalid type: {}" (e.g. "integer `5`", "string \"x\"", "map").
std::string describe(const Node& n);

// The error for a node of the wrong JSON type, placed where the reader stopped.
Error invalid_type(const ReadCtx& cx, const Node& n, std::string_view expected);

// Scalar readers: only the JSON type named by the expectation is accepted; integers only
// when written without fraction or exponent and within range.
Status read_scalar(const Node& n, std::string& out, const ReadCtx& cx);
Status read_scalar(const Node& n, bool& out, const ReadCtx& cx);
Status read_scalar(const Node& n, std::int32_t& out, const ReadCtx& cx);
Status read_scalar(const Node& n, std::uint8_t& out, const ReadCtx& cx);
Status read_scalar(const Node& n, std::int64_t& out, const ReadCtx& cx);
Status read_scalar(const Node& n, std::uint64_t& out, const ReadCtx& cx);
Status read_scalar(const Node& n, double& out, const ReadCtx& cx);

// Finite doubles in the shortest form that reads back to the same value, laid out without
// an exponent and with ".0" for whole numbers (the form used in error descriptions).
std::string format_real_plain(double v);

}  // namespace orlo::records

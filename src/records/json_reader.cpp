/*
 * Turns JSON text into a tree of nodes and turns nodes into typed values or error texts. Text
 * first passes a check on its number of values, then a recursive descent parser walks it once,
 * byte by byte, tracking line and column so that nodes and errors can name their place. Elements
 * of open containers wait on two stacks borrowed from per-thread storage and given back when the
 * parser is destroyed. Already-parsed json values enter the same tree without positions, so the
 * scalar readers at the end serve both sources and differ only in whether a position is appended
 * to the message.
 */
#include "records/json_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>

#include "records/json_writer.hpp"
#include "util/json_describe.hpp"
#include "util/utf8.hpp"

namespace orlo::records {

namespace {

// Elements of the arrays and objects still open, kept per thread so that repeated parses
// reuse the storage. Each container's elements are moved into a vector of exactly their
// count when it closes, instead of growing that vector one element at a time.
struct Scratch {
  std::vector<Node> items;
  std::vector<Member> members;
  // Set while a parser on this thread holds the storage. A second parser started meanwhile sees it
  // and works with vectors of its own.
  bool busy = false;
};

// Elements the per-thread scratch keeps room for between parses.
constexpr std::size_t kScratchKept = 4096;

// Empties a scratch stack; one grown past the bound by a large text gives its memory back
// (assigning `{}` would keep the capacity).
template <class T>
void empty_scratch(std::vector<T>& stack) {
  // Clearing comes first because it destroys the elements along with the strings and vectors they
  // own; only the bare array of the stack can stay allocated.
  stack.clear();
  if (stack.capacity() > kScratchKept) std::vector<T>().swap(stack);
}

Scratch& thread_scratch() {
  static thread_local Scratch scratch;
  return scratch;
}

// Single-use parser over a borrowed view: the text must outlive it. Each reading method starts at
// the current byte, consumes what it accepts and returns an error at the first problem, which
// callers pass straight up, so nothing resumes after a failure.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {
    Scratch& scratch = thread_scratch();
    if (!scratch.busy) {
      scratch.busy = true;
      scratch_ = &scratch;
      // Swapping trades the parser's empty vectors for the kept ones, so the capacity of earlier
      // parses is taken over without copying or allocating.
      items_.swap(scratch.items);
      members_.swap(scratch.members);
    }
  }
  ~Parser() {
    // Only the parser that took the storage returns it. This also runs after a failed parse, when
    // elements of unclosed containers are still on the stacks, so they are emptied before the swap
    // back.
    if (scratch_) {
      // A thread keeps the storage of ordinary texts only: one huge text must not hold its
      // memory for the thread's life.
      empty_scratch(items_);
      empty_scratch(members_);
      items_.swap(scratch_->items);
      members_.swap(scratch_->members);
      scratch_->busy = false;
    }
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  Result<Node> document() {
    Node root;
    auto st = value(root, 0);
    if (!st) return std::move(st).take_error();
    // White space may follow the root value, but any other byte is an error placed on that byte:
    // `1 2` fails at column 3.
    skip_ws();
    if (i_ < s_.size()) return error_at("trailing characters", peek_pos());
    return root;
  }

 private:
  // Position of the last consumed byte, used for errors found after reading a character. The next
  // method gives the position of the byte not yet consumed, used when an error is raised on sight.
  Pos here() const { return {line_, col_}; }
  Pos peek_pos() const { return {line_, col_ + 1}; }

  Error error_at(std::string msg, Pos p) const {
    return fail(msg + " at line " + std::to_string(p.line) + " column " + std::to_string(p.column));
  }
  Error error_here(std::string msg) const { return error_at(std::move(msg), here()); }

  bool at_end() const { return i_ >= s_.size(); }
  // Must not be called at the end of the text; callers test at_end() first. The same holds for
  // bump().
  char peek() const { return s_[i_]; }
  // Consumes one byte and keeps the position in step. Only a line feed starts a new line; a
  // carriage return counts as a column, and a multi-byte UTF-8 character counts once per byte.
  void bump() {
    if (s_[i_] == '\n') {
      ++line_;
      col_ = 0;
    } else {
      ++col_;
    }
    ++i_;
  }

  void skip_ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) bump();
  }

  bool literal(std::string_view word) {
    for (char c : word) {
      if (at_end()) return false;
      // The mismatching character is consumed before returning, so that an error built with here()
      // points at it: `nxll` is reported at column 2.
      if (peek() != c) {
        bump();
        return false;
      }
      bump();
    }
    return true;
  }

  // Reads one value into `n`, which must be freshly constructed. `depth` is the number of
  // containers already open around it. Each case that succeeds breaks out to the common end, where
  // the end position is recorded; failures return early and leave `n` partly filled.
  Status value(Node& n, int depth) {
    skip_ws();
    if (at_end()) return error_here("EOF while parsing a value");
    n.start = peek_pos();
    const char c = peek();
    switch (c) {
      case 'n':
        if (!literal("null")) return at_end() ? error_here("EOF while parsing a value") : error_here("expected ident");
        n.kind = Node::Kind::Null;
        break;
      case 't':
        if (!literal("true")) return at_end() ? error_here("EOF while parsing a value") : error_here("expected ident");
        n.kind = Node::Kind::Bool;
        n.boolean = true;
        break;
      case 'f':
        if (!literal("false")) return at_end() ? error_here("EOF while parsing a value") : error_here("expected ident");
        n.kind = Node::Kind::Bool;
        n.boolean = false;
        break;
      case '"': {
        n.kind = Node::Kind::String;
        auto st = string(n.text);
        if (!st) return st;
        break;
      }
      case '[': {
        // Checked before the bracket is consumed and before recursing, which bounds the use of the
        // call stack. The root has depth 0, so exactly kMaxDepth nested containers pass; scalars
        // are not checked.
        if (depth + 1 > kMaxDepth) return error_at("recursion limit exceeded", peek_pos());
        bump();
        n.kind = Node::Kind::Array;
        skip_ws();
        if (at_end()) return error_here("EOF while parsing a list");
        if (peek() == ']') {
          bump();
          break;
        }
        // Marks where this array's elements begin on the shared stack. In `[1,[2,3]]` the outer
        // base is 0 and the inner one 1: 2 and 3 are pushed above the 1, then moved out on `]`,
        // and the inner array itself is pushed as the second outer element.
        const std::size_t base = items_.size();
        for (;;) {
          Node item;
          auto st = value(item, depth + 1);
          if (!st) return st;
          items_.push_back(std::move(item));
          skip_ws();
          if (at_end()) return error_here("EOF while parsing a list");
          if (peek() == ']') {
            bump();
            take_items(n.items, base);
            break;
          }
          if (peek() != ',') return error_at("expected `,` or `]`", peek_pos());
          bump();
          skip_ws();
          // Looked for here because the next round would otherwise call value() on the bracket and
          // report "expected value" instead. At the end of the text the check is skipped and
          // value() reports the EOF.
          if (!at_end() && peek() == ']') return error_at("trailing comma", peek_pos());
        }
        break;
      }
      case '{': {
        if (depth + 1 > kMaxDepth) return error_at("recursion limit exceeded", peek_pos());
        bump();
        n.kind = Node::Kind::Object;
        skip_ws();
        if (at_end()) return error_here("EOF while parsing an object");
        if (peek() == '}') {
          bump();
          break;
        }
        // Same scheme as for arrays, on the member stack. Arrays and objects nested in each other
        // do not disturb one another, since each has its own stack and an inner container has
        // popped its elements before the outer one pushes.
        const std::size_t base = members_.size();
        for (;;) {
          skip_ws();
          if (at_end()) return error_here("EOF while parsing an object");
          if (peek() != '"') {
            // An empty object was handled above, so a closing brace at this point can only follow
            // a comma.
            if (peek() == '}') return error_at("trailing comma", peek_pos());
            return error_at("key must be a string", peek_pos());
          }
          Member m;
          if (auto st = string(m.key); !st) return st;
          // Taken before white space is skipped, while the last consumed character is still the
          // closing quote.
          m.key_end = here();
          skip_ws();
          if (at_end()) return error_here("EOF while parsing an object");
          if (peek() != ':') return error_at("expected `:`", peek_pos());
          bump();
          auto st = value(m.value, depth + 1);
          if (!st) return st;
          members_.push_back(std::move(m));
          skip_ws();
          if (at_end()) return error_here("EOF while parsing an object");
          if (peek() == '}') {
            bump();
            take_items(n.members, base);
            break;
          }
          if (peek() != ',') return error_at("expected `,` or `}`", peek_pos());
          bump();
        }
        break;
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          auto st = number(n);
          if (!st) return st;
          break;
        }
        return error_at("expected value", peek_pos());
    }
    // The last byte consumed belongs to the value, since trailing white space is left to the
    // caller.
    n.end = here();
    return {};
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // First walks the JSON number grammar to find the end of the token, then converts the token. The
  // grammar is checked by hand because from_chars alone would accept forms that JSON forbids, such
  // as leading zeros. The caller guarantees a `-` or a digit at the current byte.
  Status number(Node& n) {
    const std::size_t begin = i_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      bump();
    }
    if (at_end()) return error_here("EOF while parsing a value");
    if (!is_digit(peek())) return error_at("invalid number", peek_pos());
    // A leading zero must stand alone: `0`, `0.5` and `0e1` are accepted, `01` is not.
    if (peek() == '0') {
      bump();
      if (!at_end() && is_digit(peek())) return error_at("invalid number", peek_pos());
    } else {
      while (!at_end() && is_digit(peek())) bump();
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      bump();
      // At least one digit must follow the point, and likewise the exponent mark below: `1.` at
      // the end of the text is an EOF error, `1.x` an invalid number.
      if (at_end() || !is_digit(peek())) return at_end() ? error_here("EOF while parsing a value") : error_at("invalid number", peek_pos());
      while (!at_end() && is_digit(peek())) bump();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      bump();
      if (!at_end() && (peek() == '+' || peek() == '-')) bump();
      if (at_end() || !is_digit(peek())) return at_end() ? error_here("EOF while parsing a value") : error_at("invalid number", peek_pos());
      while (!at_end() && is_digit(peek())) bump();
    }
    const std::string_view tok = s_.substr(begin, i_ - begin);
    if (!is_float) {
      // The sign is cut off because from_chars does not accept a minus for an unsigned target. If
      // the digits exceed 64 bits it reports an error, and the token falls through to the
      // conversion to a real below.
      const std::string_view digits = negative ? tok.substr(1) : tok;
      std::uint64_t mag = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag);
      if (ec == std::errc() && p == digits.data() + digits.size()) {
        // "-0" is the integer 0, for every integer field.
        if (!negative || mag == 0) {
          n.kind = Node::Kind::UInt;
          n.uint_value = mag;
          return {};
        }
        // Magnitudes beyond the signed range are held as reals, like the big ones.
        if (mag <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
          n.kind = Node::Kind::Int;
          // Negates in unsigned arithmetic, where wrapping is defined: for -5, 0 - 5 wraps to 2^64
          // - 5, which converts to -5. Negating as a signed value would overflow for 2^63.
          n.int_value = static_cast<std::int64_t>(0 - mag);
          return {};
        }
      }
    }
    double d = 0;
    auto [p, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), d);
    // from_chars does not tell overflow from underflow and leaves `d` unset, so strtod decides:
    // `1e400` becomes infinity and is refused below, `1e-400` becomes 0 and is kept. The copy into
    // a string supplies the terminating null that strtod needs.
    if (ec == std::errc::result_out_of_range) {
      // Too small reads as (nearly) zero; too large cannot be held.
      d = std::strtod(std::string(tok).c_str(), nullptr);
    } else if (ec != std::errc() || p != tok.data() + tok.size()) {
      return error_here("invalid number");
    }
    if (std::isinf(d)) return error_here("number out of range");
    n.kind = Node::Kind::Float;
    n.float_value = d;
    return {};
  }

  Result<unsigned> hex4() {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return error_here("EOF while parsing a string");
      const char c = peek();
      bump();
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<unsigned>(c - 'A' + 10);
      else
        return error_here("invalid escape");
    }
    return v;
  }

  // Reads a string into `out` (which starts empty).
  Status string(std::string& out) {
    bump();  // opening quote
    for (;;) {
      if (at_end()) return error_here("EOF while parsing a string");
      const char c = peek();
      const auto uc = static_cast<unsigned char>(c);
      if (c == '"') {
        bump();
        return {};
      }
      // Raw control characters must be escaped in JSON. The character is consumed first, so an
      // unescaped line feed is reported at column 0 of the following line.
      if (uc < 0x20) {
        bump();
        return error_here("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c == '\\') {
        bump();
        if (at_end()) return error_here("EOF while parsing a string");
        const char e = peek();
        bump();
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            ORLO_TRY(unsigned cp, hex4());
            if (cp >= 0xDC00 && cp <= 0xDFFF) return error_here("lone leading surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (at_end() || peek() != '\\') return error_here("lone leading surrogate in hex escape");
              bump();
              if (at_end() || peek() != 'u') return error_here("unexpected end of hex escape");
              bump();
              ORLO_TRY(unsigned low, hex4());
              if (low < 0xDC00 || low > 0xDFFF) return error_here("lone leading surrogate in hex escape");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            utf8::append(out, cp);
            break;
          }
          default:
            return error_here("invalid escape");
        }
        continue;
      }
      if (uc < 0x80) {
        // A run of plain characters is copied at once (no line breaks can occur in it).
        std::size_t end = i_ + 1;
        // Stops at whatever the outer loop treats specially: the closing quote, an escape, a
        // control character or a non-ASCII byte. The column is then advanced by the length of the
        // run, because bump() is bypassed.
        while (end < s_.size()) {
          const auto x = static_cast<unsigned char>(s_[end]);
          if (x == '"' || x == '\\' || x < 0x20 || x >= 0x80) break;
          ++end;
        }
        out.append(s_.substr(i_, end - i_));
        col_ += end - i_;
        i_ = end;
        continue;
      }
      // Bytes from 0x80 up are checked as one UTF-8 sequence and copied unchanged; a malformed one
      // fails the parse.
      const utf8::Sequence seq = utf8::next(s_, i_);
      if (!seq.valid) {
        bump();
        return error_here("invalid unicode code point");
      }
      out.append(s_.substr(i_, seq.length));
      for (std::size_t k = 0; k < seq.length; ++k) bump();
    }
  }

  // Moves the elements from `base` to the top of the stack into `out`, and pops them.
  template <class T>
  static void take_stack(std::vector<T>& stack, std::vector<T>& out, std::size_t base) {
    out.reserve(stack.size() - base);
    out.insert(out.end(), std::make_move_iterator(stack.begin() + static_cast<std::ptrdiff_t>(base)),
               std::make_move_iterator(stack.end()));
    // Destroys the moved-from elements but keeps the capacity for the containers that follow. What
    // lies below `base` belongs to enclosing containers and stays untouched.
    stack.resize(base);
  }
  void take_items(std::vector<Node>& out, std::size_t base) { take_stack(items_, out, base); }
  void take_items(std::vector<Member>& out, std::size_t base) { take_stack(members_, out, base); }

  Scratch* scratch_ = nullptr;
  std::vector<Node> items_;
  std::vector<Member> members_;
  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t col_ = 0;
};

}  // namespace

Result<Node> parse_document(std::string_view text, std::size_t max_values) {
  // The bound is tested on the raw text before a parser exists, so a refused text builds no nodes.
  if (auto refusal = json_values_refusal(text, max_values)) return fail(std::move(*refusal));
  return Parser(text).document();
}

std::size_t scratch_elements_kept() {
  // While a parser on this thread holds the storage, this sees the empty vectors it left in
  // exchange.
  const Scratch& scratch = thread_scratch();
  return scratch.items.capacity() + scratch.members.capacity();
}

// Copies a json value recursively into a tree of its own. Positions stay at 0, which the error
// functions below allow for.
Node node_from_value(const json& v) {
  Node n;
  switch (v.type()) {
    case json::value_t::boolean:
      n.kind = Node::Kind::Bool;
      n.boolean = v.get<bool>();
      break;
    case json::value_t::number_integer: {
      const auto i = v.get<std::int64_t>();
      // Non-negative values become UInt even when the json stores them as signed, matching what
      // the parser yields, so that read_int can take Int to mean negative.
      if (i >= 0) {
        n.kind = Node::Kind::UInt;
        n.uint_value = static_cast<std::uint64_t>(i);
      } else {
        n.kind = Node::Kind::Int;
        n.int_value = i;
      }
      break;
    }
    case json::value_t::number_unsigned:
      n.kind = Node::Kind::UInt;
      n.uint_value = v.get<std::uint64_t>();
      break;
    case json::value_t::number_float:
      n.kind = Node::Kind::Float;
      n.float_value = v.get<double>();
      break;
    case json::value_t::string:
      n.kind = Node::Kind::String;
      n.text = v.get<std::string>();
      break;
    case json::value_t::array:
      n.kind = Node::Kind::Array;
      n.items.reserve(v.size());
      for (const auto& item : v) n.items.push_back(node_from_value(item));
      break;
    case json::value_t::object:
      n.kind = Node::Kind::Object;
      n.members.reserve(v.size());
      for (const auto& [k, item] : v.items()) n.members.push_back(Member{k, {}, node_from_value(item)});
      break;
    default:
      n.kind = Node::Kind::Null;
      break;
  }
  return n;
}

json node_to_json(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null: return nullptr;
    case Node::Kind::Bool: return n.boolean;
    case Node::Kind::Int: return n.int_value;
    case Node::Kind::UInt: return n.uint_value;
    case Node::Kind::Float: return n.float_value;
    case Node::Kind::String: return n.text;
    case Node::Kind::Array: {
      json a = json::array();
      for (const Node& item : n.items) a.push_back(node_to_json(item));
      return a;
    }
    case Node::Kind::Object: {
      json o = json::object();
      // Assignment through the key overwrites, so for `{"a":1,"a":2}` the result holds 2.
      for (const Member& m : n.members) o[m.key] = node_to_json(m.value);
      return o;
    }
  }
  return nullptr;
}

Error read_error(const ReadCtx& cx, std::string message, Pos at) {
  if (!cx.from_text) return fail(std::move(message));
  return fail(message + " at line " + std::to_string(at.line) + " column " + std::to_string(at.column));
}

std::string format_real_plain(double v) {
  // Large enough for a finite double in fixed notation, whose largest values need 309 digits
  // before the point. Should the conversion fail, the form with an exponent is used.
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return format_real(v);
  std::string s(buf, end);
  // Whole numbers come out of to_chars without a point, so 1e20 becomes "100000000000000000000"
  // and gets ".0" to read as a real.
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string describe(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null: return describe_json(nullptr);
    case Node::Kind::Bool: return describe_json(n.boolean);
    case Node::Kind::Int: return describe_json(n.int_value);
    case Node::Kind::UInt: return describe_json(n.uint_value);
    case Node::Kind::Float: return "floating point `" + format_real_plain(n.float_value) + "`";
    case Node::Kind::String: return "string " + quote(n.text);
    // Containers are described through an empty one, so the text does not depend on their contents
    // and nothing is converted.
    case Node::Kind::Array: return describe_json(json::array());
    case Node::Kind::Object: return describe_json(json::object());
  }
  return "value";
}

Error invalid_type(const ReadCtx& cx, const Node& n, std::string_view expected) {
  // A scalar is consumed before it is judged; an array or object is judged on its opening
  // bracket, so the position is the character before it.
  Pos at = n.end;
  // A container opening at column 5 is reported at column 4. Nodes without positions have column
  // 0, where subtracting would wrap the unsigned number.
  if (n.is_container()) at = {n.start.line, n.start.column == 0 ? 0 : n.start.column - 1};
  return read_error(cx, "invalid type: " + describe(n) + ", expected " + std::string(expected), at);
}

namespace {

Error invalid_value(const ReadCtx& cx, const Node& n, std::string_view expected) {
  return read_error(cx, "invalid value: " + describe(n) + ", expected " + std::string(expected), n.end);
}

// Shared by the integer readers. An integer outside the range of `I` is an invalid value, such as
// 300 or -1 for a u8; a real such as 3.0 is an invalid type. So is an integer too large for 64
// bits, because the parser holds it as Float. `out` is written only on success.
template <class I>
Status read_int(const Node& n, I& out, const ReadCtx& cx, std::string_view name) {
  if (n.kind == Node::Kind::UInt) {
    if (n.uint_value > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return invalid_value(cx, n, name);
    out = static_cast<I>(n.uint_value);
    return {};
  }
  if (n.kind == Node::Kind::Int) {
    // An Int node is negative, so it fits no unsigned type; for signed types only the lower bound
    // needs testing.
    if constexpr (std::is_unsigned_v<I>) {
      return invalid_value(cx, n, name);
    } else {
      if (n.int_value < static_cast<std::int64_t>(std::numeric_limits<I>::min())) return invalid_value(cx, n, name);
      out = static_cast<I>(n.int_value);
      return {};
    }
  }
  return invalid_type(cx, n, name);
}

}  // namespace

Status read_scalar(const Node& n, std::string& out, const ReadCtx& cx) {
  if (n.kind != Node::Kind::String) return invalid_type(cx, n, "a string");
  out = n.text;
  return {};
}

Status read_scalar(const Node& n, bool& out, const ReadCtx& cx) {
  if (n.kind != Node::Kind::Bool) return invalid_type(cx, n, "a boolean");
  out = n.boolean;
  return {};
}

Status read_scalar(const Node& n, std::int32_t& out, const ReadCtx& cx) { return read_int(n, out, cx, "i32"); }
Status read_scalar(const Node& n, std::uint8_t& out, const ReadCtx& cx) { return read_int(n, out, cx, "u8"); }
Status read_scalar(const Node& n, std::int64_t& out, const ReadCtx& cx) { return read_int(n, out, cx, "i64"); }
Status read_scalar(const Node& n, std::uint64_t& out, const ReadCtx& cx) { return read_int(n, out, cx, "u64"); }

// Accepts every kind of number, so `3` may stand for 3.0. Integers beyond 2^53 may be rounded in
// the conversion.
Status read_scalar(const Node& n, double& out, const ReadCtx& cx) {
  switch (n.kind) {
    case Node::Kind::Float: out = n.float_value; return {};
    case Node::Kind::Int: out = static_cast<double>(n.int_value); return {};
    case Node::Kind::UInt: out = static_cast<double>(n.uint_value); return {};
    default: return invalid_type(cx, n, "f64");
  }
}

}  // namespace orlo::records

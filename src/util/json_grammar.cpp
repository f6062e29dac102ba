/*
 * Checks JSON in one forward pass without building a value. whole() drives the pass: value() reads
 * a scalar or an empty container, or opens a container, and the loop then handles the commas and
 * closing brackets. The readers share the position `i_`, which only moves forward, and `open_`, a
 * stack of brackets that replaces recursion, so deep nesting costs heap bytes and not call stack.
 */
#include "util/json_grammar.hpp"

#include <cctype>
#include <cstring>
#include <string>

namespace orlo {

namespace {

class GrammarReader {
 public:
  explicit GrammarReader(std::string_view text) : t_(text) {}

  bool whole() {
    for (;;) {
      const Step step = value();
      if (step == Step::Failed) return false;
      // For `[1]` the first value() gives Opened, the second reads 1, and the inner loop then
      // takes the bracket and finds the end.
      if (step == Step::Opened) continue;  // its first item comes next
      // After a value: close what it ends, until a comma asks for the next one.
      for (;;) {
        blank();
        if (open_.empty()) return i_ == t_.size();
        if (i_ == t_.size()) return false;
        const char c = t_[i_++];
        if (c == (open_.back() == '[' ? ']' : '}')) {
          open_.pop_back();
          continue;
        }
        // After a comma an object needs a key and an array a value, so a trailing comma fails in
        // both.
        if (c != ',' || (open_.back() == '{' && !key())) return false;
        break;
      }
    }
  }

 private:
  enum class Step { Failed, Read, Opened };
  static Step read(bool ok) { return ok ? Step::Read : Step::Failed; }

  // One value, or the start of a non-empty array or object (an object's first key read too):
  // nesting is kept in `open_`, never on the call stack.
  Step value() {
    blank();
    if (i_ == t_.size()) return Step::Failed;
    const char c = t_[i_];
    if (c == '[' || c == '{') {
      ++i_;
      blank();
      if (i_ < t_.size() && t_[i_] == (c == '[' ? ']' : '}')) {
        ++i_;
        return Step::Read;
      }
      open_.push_back(c);
      return c == '{' && !key() ? Step::Failed : Step::Opened;
    }
    if (c == '"') return read(string());
    if (c == '-' || digit()) return read(number());
    return read(word("true") || word("false") || word("null"));
  }

  // `"name" :` of an object's member.
  bool key() {
    blank();
    if (i_ == t_.size() || t_[i_] != '"' || !string()) return false;
    blank();
    if (i_ == t_.size() || t_[i_] != ':') return false;
    ++i_;
    return true;
  }

  bool string() {
    // Entered with `i_` on the opening quote, which the first increment skips.
    for (++i_; i_ < t_.size(); ++i_) {
      const auto c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (++i_ == t_.size()) return false;
      // strchr also matches its own terminating NUL, hence the separate test for a NUL byte after
      // the backslash.
      if (t_[i_] == 'u') {
        for (int k = 0; k < 4; ++k)
          if (++i_ == t_.size() || !std::isxdigit(static_cast<unsigned char>(t_[i_]))) return false;
      } else if (std::strchr("\"\\/bfnrt", t_[i_]) == nullptr || t_[i_] == '\0') {
        return false;
      }
    }
    return false;
  }

  bool number() {
    if (t_[i_] == '-') ++i_;
    if (!digit()) return false;
    // A leading zero stands alone: in `01` the 1 is left over, and whole() refuses it.
    if (t_[i_] == '0')
      ++i_;
    else
      digits();
    if (i_ < t_.size() && t_[i_] == '.') {
      ++i_;
      if (!digit()) return false;
      digits();
    }
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      ++i_;
      if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      if (!digit()) return false;
      digits();
    }
    return true;
  }

  bool digit() const { return i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9'; }
  void digits() {
    while (digit()) ++i_;
  }
  bool word(std::string_view w) {
    // substr shortens at the end of the text, so a cut-off word compares unequal; it would throw
    // only if `i_` passed the end, which no reader lets happen.
    if (t_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  void blank() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }

  std::string_view t_;
  std::size_t i_ = 0;
  std::string open_;  // the brackets not yet closed
};

}  // namespace

bool json_grammar_valid(std::string_view text) { return GrammarReader(text).whole(); }

}  // namespace orlo

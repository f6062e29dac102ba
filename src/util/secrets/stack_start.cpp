#include "util/secrets/stack_start.hpp"

#include <algorithm>
#include <array>

#include "util/secrets/scan_text.hpp"

namespace orlo::secrets::scan {

namespace {

// Whether `where`, what follows the '@' of a frame of WebKit or Firefox, says where the frame
// runs: "[native code]", or a URL (a scheme, then no blank) that ends with ":line:column".
bool is_frame_location(std::string_view where) {
  if (where == "[native code]") return true;
  std::size_t scheme = 0;
  while (scheme < where.size() &&
         (is_alnum(where[scheme]) || where[scheme] == '+' || where[scheme] == '.' || where[scheme] == '-'))
    ++scheme;
  if (scheme == 0 || !is_alpha(where[0]) || scheme >= where.size() || where[scheme] != ':') return false;
  if (where.find_first_of(" \t") != std::string_view::npos) return false;
  // Back over the column, then the line: digits after a colon each.
  std::size_t end = where.size();
  for (int number = 0; number < 2; ++number) {
    const std::size_t digits = end;
    while (end > 0 && is_digit(where[end - 1])) --end;
    if (end == digits || end == 0 || where[end - 1] != ':') return false;
    --end;
  }
  return end > scheme + 1;
}

}  // namespace

// Whether `tail` begins as a stack does: an error's name and a colon ("TypeError: …",
// "java.io.IOException: …"), a frame of Chromium ("at f (app.js:1:2)"), a trace's first line
// ("Traceback (most recent call last):", "thread 'main' panicked at …", "panic: …"), or a frame
// of WebKit (the window's web view) and Firefox: a function's name, or none, then '@' and where it runs
// ("handleClick@http://…/index.js:12:345",
// "@http://…/a.js:1:2", "global code@…", "promiseReactionJob@[native code]"). A word before an
// '@' and a host ("ada@example.test") is no frame.
bool begins_like_a_stack(std::string_view tail) {
  std::size_t i = 0;
  while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t' || tail[i] == '\r' || tail[i] == '\n')) ++i;
  tail.remove_prefix(i);
  if (tail.starts_with("at ")) return true;
  // The first line of a trace of Python, Rust, Go, Java and their kin.
  static constexpr std::array<std::string_view, 8> kTraceStarts = {"Traceback (most recent call last)",
                                                                   "File \"",
                                                                   "thread '",
                                                                   "panic: ",
                                                                   "goroutine ",
                                                                   "fatal error: ",
                                                                   "Exception in thread ",
                                                                   "Caused by: "};
  for (auto start : kTraceStarts)
    if (tail.starts_with(start)) return true;
  std::size_t w = 0;
  while (w < tail.size() && (is_alnum(tail[w]) || tail[w] == '.' || tail[w] == '_')) ++w;
  const std::string_view name = tail.substr(0, w);
  if (w > 0 && (name.ends_with("Error") || name.ends_with("Exception")) && w < tail.size() && tail[w] == ':')
    return true;
  std::string_view line = tail.substr(0, tail.find_first_of("\r\n"));
  const std::size_t at = line.find('@');
  return at != std::string_view::npos && is_frame_location(line.substr(at + 1));
}

// Whether the text at `p` begins as a stack does, read no further than its first word unless
// that word may begin one: for a place inside a text, tried at many of them.
bool stack_at(std::string_view text, std::size_t p) {
  constexpr std::size_t kName = 64, kLine = 512;
  std::size_t w = p;
  while (w < text.size() && w - p < kName && (is_alnum(text[w]) || text[w] == '.' || text[w] == '_' || text[w] == '$'))
    ++w;
  const std::string_view word = text.substr(p, w - p);
  const char next = w < text.size() ? text[w] : '\0';
  static constexpr std::array<std::string_view, 10> kFirstWords = {
      "at", "Traceback", "File", "thread", "panic", "goroutine", "fatal", "Exception", "Caused", "global"};
  // A frame of WebKit or Firefox is read to its line's end; a trace's first line within a word's reach.
  if (next == '@' || word == "global") return begins_like_a_stack(text.substr(p, kLine));
  if (std::find(kFirstWords.begin(), kFirstWords.end(), word) != kFirstWords.end() ||
      ((word.ends_with("Error") || word.ends_with("Exception")) && next == ':'))
    return begins_like_a_stack(text.substr(p, kName));
  return false;
}

}  // namespace orlo::secrets::scan

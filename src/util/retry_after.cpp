/*
 * Trims blanks, then reads digits alone as seconds and anything else as a whole HTTP date, whose
 * distance from `now` is the wait.
 */
#include "util/retry_after.hpp"

#include <date/date.h>

#include <charconv>
#include <locale>
#include <sstream>
#include <string>

namespace orlo {

std::optional<std::chrono::seconds> parse_retry_after(std::string_view value, std::chrono::system_clock::time_point now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  // A sign or a fraction ("-5", "1.5") is not digits alone: it goes on to the date parse and fails
  // there.
  if (value.find_first_not_of("0123456789") == std::string_view::npos) {
    std::chrono::seconds::rep n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec == std::errc::result_out_of_range) return std::chrono::seconds::max();
    if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return std::chrono::seconds(n);
  }
  // The date's names are English whatever the program's locale.
  std::istringstream in{std::string(value)};
  in.imbue(std::locale::classic());
  date::sys_seconds at;
  in >> date::parse("%a, %d %b %Y %H:%M:%S GMT", at);
  // Any byte left after "GMT" refuses the whole value.
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  // The cast cuts toward zero: a date 2.7 s ahead gives 2, so the wait may end just before it.
  const auto wait = std::chrono::duration_cast<std::chrono::seconds>(at - now);
  return wait.count() > 0 ? wait : std::chrono::seconds(0);
}

}  // namespace orlo

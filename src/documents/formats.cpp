/*
 * Turns text, numbers and times into the strings the exported documents are built from. The
 * functions keep no state; numbers share one locale-independent formatter, and dates are in the
 * machine's local time zone.
 */
#include "documents/formats.hpp"

#include <charconv>
#include <cstdio>

namespace orlo::documents {

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each input character is handled once, so the "&" of an inserted entity is not escaped again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string csv_field(std::string_view text) {
  std::string cell;
  // A spreadsheet may take a cell with one of these first characters as a formula; the apostrophe
  // makes it text. It is added before quoting: -5,"x" becomes "'-5,""x""".
  if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@')) cell = "'";
  cell.append(text);
  if (cell.find_first_of(",\"\n\r") == std::string::npos) return cell;
  std::string out = "\"";
  for (char c : cell) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

namespace {
// to_chars rounds the exact binary value (an exact half goes to the even neighbour) and,
// unlike printf, never follows the process locale (the window's toolkit sets one).
std::string fixed(double v, int decimals) {
  // The largest double has 309 digits before the point, so 400 leaves room for sign and decimals.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}
}  // namespace

std::string whole_amount(double v) { return fixed(v, 0); }
std::string one_decimal(double v) { return fixed(v, 1); }

std::string plain_real(double v) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return fixed(v, 1);
  return std::string(buf, end);
}

namespace {

// Written out by hand rather than with strftime: the month names stay English whatever
// locale the process runs in.
constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

std::tm local(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

std::string two(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

}  // namespace

std::string long_date(std::time_t t) {
  std::tm tm = local(t);
  return std::string(kMonths[tm.tm_mon]) + " " + two(tm.tm_mday) + ", " + std::to_string(tm.tm_year + 1900);
}

std::string date_with_time(std::time_t t) {
  std::tm tm = local(t);
  // Hours 0 and 12 both show as 12: 00:05 is "12:05 AM" and 13:05 is "01:05 PM".
  int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  return long_date(t) + " at " + two(hour12) + ":" + two(tm.tm_min) + (tm.tm_hour < 12 ? " AM" : " PM");
}

// Fixed-width fields, largest unit first, make names sort by time: "20250307_140509". Two calls
// within one second give the same text.
std::string export_timestamp(std::time_t t) {
  std::tm tm = local(t);
  return std::to_string(tm.tm_year + 1900) + two(tm.tm_mon + 1) + two(tm.tm_mday) + "_" + two(tm.tm_hour) +
         two(tm.tm_min) + two(tm.tm_sec);
}

std::string invoice_stamp(std::time_t t) {
  std::tm tm = local(t);
  return std::to_string(tm.tm_year + 1900) + two(tm.tm_mon + 1) + two(tm.tm_mday) + two(tm.tm_hour) + two(tm.tm_min);
}

}  // namespace orlo::documents

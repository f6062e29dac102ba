/*
 * Splits a time into whole seconds and a nanosecond remainder, prints the seconds as a UTC date
 * and time, and appends a fraction only when the remainder is not zero.
 */
#include "util/timestamp.hpp"

#include <cstdio>
#include <ctime>

namespace orlo {

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  long long secs = ns / 1'000'000'000;
  long long frac = ns % 1'000'000'000;
  // Division rounds toward zero, so a time before 1970 can leave a negative remainder: -0.25 s
  // gives 0 and -250'000'000, which become -1 and 750'000'000, printed as 23:59:59.750.
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                        tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf, static_cast<std::size_t>(n));
  if (frac != 0) {
    if (frac % 1'000'000 == 0)
      std::snprintf(buf, sizeof buf, ".%03lld", frac / 1'000'000);
    else if (frac % 1'000 == 0)
      std::snprintf(buf, sizeof buf, ".%06lld", frac / 1'000);
    else
      std::snprintf(buf, sizeof buf, ".%09lld", frac);
    out += buf;
  }
  out += "+00:00";
  return out;
}

std::string utc_now_rfc3339() { return rfc3339_utc(std::chrono::system_clock::now()); }

}  // namespace orlo

#pragma once
// Times as the program writes them into events, records and files: UTC, RFC 3339, offset
// "+00:00", and 0, 3, 6 or 9 fraction digits, as few as represent the time.
#include <chrono>
#include <string>

namespace orlo {

std::string rfc3339_utc(std::chrono::system_clock::time_point t);
std::string utc_now_rfc3339();

}  // namespace orlo

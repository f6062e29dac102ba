#pragma once
// The current time as the account subsystem writes it into events: UTC, RFC 3339, offset
// "+00:00", and 0, 3, 6 or 9 fraction digits, as few as represent the time.
#include <chrono>
#include <string>

namespace orlo::account {

std::string rfc3339_utc(std::chrono::system_clock::time_point t);
std::string utc_now_rfc3339();

}  // namespace orlo::account

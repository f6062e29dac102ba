#pragma once
// What the system says of processes, for tests that check nothing was left running.
#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orlo::testing {

// The process exists and is not a zombie waiting to be reaped.
inline bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Running processes whose command line is "sleep <seconds>", or, unless `exact`, holds it: the
// sleep and whatever is on its way to start it (`sh -c`, `nohup`, `setsid`).
inline std::vector<pid_t> sleepers(const std::string& seconds, bool exact = false) {
  std::vector<pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "cmdline");
    std::string line((std::istreambuf_iterator<char>(in)), {});
    std::replace(line.begin(), line.end(), '\0', ' ');
    const bool match = exact ? line == "sleep " + seconds + " " : line.find("sleep " + seconds) != std::string::npos;
    if (match && running(std::stoi(name))) out.push_back(std::stoi(name));
  }
  return out;
}

}  // namespace orlo::testing

#pragma once
// Semantic versions (major.minor.patch, optional pre-release and build parts) and their
// precedence, as the updater compares the offered version with the running one.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlo::shell::updater {

struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers; empty for a release
};

// Parses "1.0.2-beta", "v2.1.0+build.5" …; nothing when the text is not a version.
std::optional<SemVer> parse_semver(std::string_view text);

// <0, 0, >0 by precedence (build metadata ignored; a pre-release sorts before its release).
int compare(const SemVer& a, const SemVer& b);

}  // namespace orlo::shell::updater

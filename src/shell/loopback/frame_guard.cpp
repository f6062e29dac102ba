/*
 * Splits a policy at its semicolons, drops directives whose name matches in any letter case, and
 * appends one fixed directive to the rest.
 */
#include "shell/loopback/frame_guard.hpp"

#include <cctype>

namespace orlo::shell::loopback {

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool names_frame_ancestors(std::string_view directive) {
  constexpr std::string_view kName = "frame-ancestors";
  const std::string_view name = directive.substr(0, directive.find_first_of(" \t"));
  // Equal lengths keep kName[i] in range below.
  if (name.size() != kName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != kName[i]) return false;
  return true;
}

}  // namespace

std::string with_no_frame_ancestors(std::string_view policy) {
  std::string out;
  while (!policy.empty()) {
    const std::size_t semi = policy.find(';');
    const std::string_view directive = trimmed(policy.substr(0, semi));
    // After the last directive the rest must be empty: npos + 1 wraps to 0 and would take the same
    // text for ever.
    policy = semi == std::string_view::npos ? std::string_view() : policy.substr(semi + 1);
    if (directive.empty() || names_frame_ancestors(directive)) continue;
    out.append(directive).append("; ");
  }
  // Kept directives already end in "; ", so "img-src *; Frame-Ancestors *" gives "img-src *;
  // frame-ancestors 'none'".
  return out + "frame-ancestors 'none'";
}

}  // namespace orlo::shell::loopback

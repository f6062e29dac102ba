/*
 * Parses version texts and orders them by semantic-version precedence. The comparison leans on the
 * parser: it refuses numeric identifiers with leading zeros, so digit strings can be compared by
 * length. Build metadata is dropped in parsing and so plays no part in the order.
 */
#include "shell/updater/semver.hpp"

#include <charconv>

namespace orlo::shell::updater {

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<unsigned long long> number(std::string_view s) {
  // "0" passes, "01" does not. A number too large for the type makes from_chars report an error
  // and is refused as well.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool valid_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  // Leading zeros matter only in all-digit identifiers: "01" is refused, "0a" is allowed.
  return !(all_digits(s) && s.size() > 1 && s[0] == '0');
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  // Cut before the dash is looked for, since build metadata may hold dashes: "1.0.0+a-b" has no
  // pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    auto build = text.substr(plus + 1);
    if (build.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view core = text, pre;
  // Only the first dash separates; "1.0.0-rc-1" has the single identifier "rc-1".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
  }
  SemVer v;
  unsigned long long* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = number(core.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    core = i < 2 ? core.substr(dot + 1) : std::string_view();
  }
  while (!pre.empty()) {
    auto dot = pre.find('.');
    auto id = pre.substr(0, dot);
    if (!valid_identifier(id)) return std::nullopt;
    v.pre.emplace_back(id);
    if (dot == std::string_view::npos) break;
    pre = pre.substr(dot + 1);
    // Catches a trailing dot, as in "rc.", which the loop condition would let through.
    if (pre.empty()) return std::nullopt;
  }
  return v;
}

int compare(const SemVer& a, const SemVer& b) {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A release sorts above its pre-releases: 1.0.0 against 1.0.0-rc compares true with false and
  // gives 1.
  if (a.pre.empty() || b.pre.empty()) return cmp(a.pre.empty(), b.pre.empty());
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    bool xn = all_digits(x), yn = all_digits(y);
    int c = 0;
    // The longer digit string is the larger number, so "10" beats "9" without conversion or
    // overflow.
    if (xn && yn)
      c = x.size() != y.size() ? cmp(x.size(), y.size()) : x.compare(y);
    else if (xn != yn)
      c = xn ? -1 : 1;  // numeric identifiers sort before alphanumeric ones
    else
      c = x.compare(y);
    if (c) return c < 0 ? -1 : 1;
  }
  // All shared identifiers are equal, so the longer list wins: rc.1 sorts after rc.
  return cmp(a.pre.size(), b.pre.size());
}

}  // namespace orlo::shell::updater

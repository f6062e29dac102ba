/*
 * Picks the engine for a message from its text alone, and cuts off the prefix a user may choose it
 * with. A prefix outranks everything else, then comes length, then a count of matched phrases from
 * two lists, where a tie stays local.
 */
#include "chat/routing.hpp"

#include <array>
#include <string>

#include "util/unicode.hpp"

namespace orlo::chat {

namespace {

constexpr std::string_view kQuickPrefix = "@quick ";
constexpr std::string_view kCloudPrefix = "@cloud ";
constexpr std::size_t kWordLimit = 40;

// Entries must be lower case, as they are sought in lower-cased text; one left empty would match
// any message.
constexpr std::array<std::string_view, 22> kQuickPhrases = {
    "show", "check", "what is", "what's",  "how many", "how much",  "is my", "are my", "status", "count",   "total",
    "find", "open",  "read",    "current", "today",    "yesterday", "last",  "uptime", "how's",  "any new", "did i get",
};

constexpr std::array<std::string_view, 35> kComplexPhrases = {
    "draft",    "write",         "summarize",   "compare",   "analyze",    "suggest",  "recommend",
    "explain",  "plan",          "create",      "generate",  "forecast",   "predict",  "trend",
    "report",   "comprehensive", "full",        "complete",  "strategy",   "campaign", "step by step",
    "detailed", "build me",      "design",      "architect", "across all", "every",    "automate",
    "and then", "after that",    "followed by", "refactor",  "implement",  "fix this", "debug",
};

template <std::size_t N>
std::size_t hits(std::string_view text, const std::array<std::string_view, N>& phrases) {
  // Substrings count, so "already" matches "read", and a phrase found twice counts once.
  std::size_t n = 0;
  for (std::string_view p : phrases)
    if (text.find(p) != std::string_view::npos) ++n;
  return n;
}

}  // namespace

std::string_view classify_message(std::string_view message) {
  const std::string lower = unicode::to_lower(message);
  const std::string_view text = lower;
  const std::size_t words = unicode::count_words(text);
  if (text.starts_with(kQuickPrefix)) return kRouteLocal;
  if (text.starts_with(kCloudPrefix)) return kRouteCloud;
  const std::size_t quick = hits(text, kQuickPhrases);
  const std::size_t complex = hits(text, kComplexPhrases);
  // Exactly 40 words still go on to the phrase comparison; 41 do not.
  if (words > kWordLimit) return kRouteCloud;
  // "show me the status report" has two quick hits against one complex, so it stays local.
  if (complex > quick) return kRouteCloud;
  return kRouteLocal;
}

std::string_view strip_route_prefix(std::string_view message) {
  // Both prefixes are 7 bytes long, so one size serves for either.
  if (message.starts_with(kQuickPrefix) || message.starts_with(kCloudPrefix))
    return message.substr(kQuickPrefix.size());
  return message;
}

}  // namespace orlo::chat

/*
 * Resolves a URL reference against a base by the rules of RFC 3986. Both are split into
 * components, the reference's own components take precedence over the base's, and the result is
 * joined again. The components are views into the two arguments; only the path is built as a new
 * string.
 */
#include "util/url_reference.hpp"

#include <optional>

namespace orlo {

namespace {

// The five components of a URI reference; an absent one differs from an empty one.
struct Components {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

bool alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool scheme_char(char c) { return alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

Components split(std::string_view ref) {
  Components c;
  // A colon counts only before any "/", "?" or "#", so "a/b:c" has no scheme and is all path.
  if (auto colon = ref.find_first_of(":/?#");
      colon != std::string_view::npos && ref[colon] == ':' && colon > 0 && alpha(ref[0])) {
    std::string_view scheme = ref.substr(0, colon);
    bool valid = true;
    for (char ch : scheme) valid = valid && scheme_char(ch);
    if (valid) {
      c.scheme = scheme;
      ref.remove_prefix(colon + 1);
    }
  }
  if (ref.starts_with("//")) {
    ref.remove_prefix(2);
    auto end = ref.find_first_of("/?#");
    c.authority = ref.substr(0, end);
    // With no delimiter after it, the authority takes all the rest and the path is empty, as in
    // "//host".
    ref.remove_prefix(end == std::string_view::npos ? ref.size() : end);
  }
  // The fragment is cut off before the query is looked for, since a "?" after "#" belongs to the
  // fragment: "a#b?c" has no query.
  if (auto hash = ref.find('#'); hash != std::string_view::npos) {
    c.fragment = ref.substr(hash + 1);
    ref = ref.substr(0, hash);
  }
  if (auto question = ref.find('?'); question != std::string_view::npos) {
    c.query = ref.substr(question + 1);
    ref = ref.substr(0, question);
  }
  c.path = ref;
  return c;
}

// Drops the last segment of `out` with the "/" before it.
void drop_last_segment(std::string& out) {
  auto slash = out.rfind('/');
  out.erase(slash == std::string::npos ? 0 : slash);
}

// "." and ".." segments taken out of a path, as section 5.2.4 does it.
std::string remove_dot_segments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      // The second "/" stays in the input, as it begins the next segment. For "/a/../c", "/a" is
      // moved out, "/../c" shrinks to "/c" and drops "/a", and the result is "/c".
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.remove_prefix(3);
      drop_last_segment(out);
    } else if (in == "/..") {
      in = "/";
      drop_last_segment(out);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // The search starts past the first character so that a leading "/" moves along with its
      // segment and each round takes at least one character.
      auto next = in.find('/', 1);
      if (next == std::string_view::npos) next = in.size();
      out += in.substr(0, next);
      in.remove_prefix(next);
    }
  }
  return out;
}

// A relative path put after the base's path up to its last "/".
std::string merge(const Components& base, std::string_view path) {
  if (base.authority && base.path.empty()) return "/" + std::string(path);
  auto slash = base.path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  return std::string(base.path.substr(0, slash + 1)) + std::string(path);
}

}  // namespace

std::string resolve_url_reference(std::string_view base_url, std::string_view reference) {
  const Components base = split(base_url);
  const Components ref = split(reference);
  std::optional<std::string_view> scheme = ref.scheme ? ref.scheme : base.scheme;
  std::optional<std::string_view> authority;
  std::optional<std::string_view> query = ref.query;
  std::string path;
  // A reference with its own scheme or authority takes neither path nor query from the base;
  // "//other/x" takes only the scheme.
  if (ref.scheme || ref.authority) {
    authority = ref.authority;
    path = remove_dot_segments(ref.path);
  } else {
    authority = base.authority;
    if (ref.path.empty()) {
      path = base.path;
      // An empty reference path keeps the base's path, and its query unless the reference brings
      // one, even an empty one: "?" alone replaces "?q" with an empty query.
      if (!query) query = base.query;
    } else if (ref.path.starts_with('/')) {
      path = remove_dot_segments(ref.path);
    } else {
      path = remove_dot_segments(merge(base, ref.path));
    }
  }
  std::string out;
  if (scheme) out.append(*scheme).append(":");
  if (authority) out.append("//").append(*authority);
  out += path;
  if (query) out.append("?").append(*query);
  // The base's fragment is never carried over, so an empty reference gives the base without it.
  if (ref.fragment) out.append("#").append(*ref.fragment);
  return out;
}

}  // namespace orlo

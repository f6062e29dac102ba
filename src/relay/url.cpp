/*
 * Builds the relay's WebSocket address from a backend base URL, and takes such an address apart
 * for a connection. relay_url is string work that rewrites the scheme, trims the tail and appends
 * the query, and it reports no errors. parse_relay_url does the refusing: it settles the scheme,
 * checks the bytes, splits host, port and target, and last applies the loopback rule for plain ws.
 */
#include "relay/url.hpp"

#include <algorithm>
#include <cctype>

#include "util/url.hpp"

namespace orlo::relay {

namespace {

// Where `from` (lower-case ASCII) next occurs in `s` at or after `start`, in any case.
std::size_t find_any_case(std::string_view s, std::string_view from, std::size_t start) {
  // Adding to `at`, rather than subtracting from s.size(), keeps the unsigned bound from wrapping
  // when `s` is shorter than `from`.
  for (std::size_t at = start; at + from.size() <= s.size(); ++at) {
    bool same = true;
    for (std::size_t k = 0; k < from.size() && same; ++k)
      same = std::tolower(static_cast<unsigned char>(s[at + k])) == from[k];
    if (same) return at;
  }
  return std::string::npos;
}

// URL schemes are case-insensitive: "HTTP://" is swapped as "http://" is.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement is never scanned again.
  for (std::size_t at = find_any_case(s, from, 0); at != std::string::npos; at = find_any_case(s, from, at + to.size()))
    s.replace(at, from.size(), to);
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string relay_url(std::string_view base_url, std::string_view token, std::string_view device_id) {
  std::string url(base_url);
  replace_all(url, "https://", "wss://");
  replace_all(url, "http://", "ws://");
  while (ends_with(url, "/api")) url.resize(url.size() - 4);
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/ws/orlo/relay/?token=";
  url += escape_component(token);
  url += "&device_id=";
  url += escape_component(device_id);
  url += "&device_type=desktop";
  return url;
}

Result<RelayEndpoint> parse_relay_url(std::string_view url) {
  RelayEndpoint ep;
  std::string_view rest;
  if (url.starts_with("wss://")) {
    ep.tls = true;
    rest = url.substr(6);
  } else if (url.starts_with("ws://")) {
    rest = url.substr(5);
  } else {
    return fail("unsupported URL scheme (the relay address must begin with wss:// or ws://)");
  }
  // Checked over the whole address before splitting, so neither the Host value nor the target can
  // hold a line break. Bytes from 0x7f up, and so non-ASCII names, are refused too.
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7f) return fail("invalid relay address: it contains a space or a control character");

  // Without a delimiter `end` is npos: substr(0, npos) takes everything, but substr(npos) would
  // throw, hence the separate case for `after`.
  const std::size_t end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  std::string_view after = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if (authority.find('@') != std::string_view::npos)
    return fail("invalid relay address: user information is not supported");
  if (const std::size_t hash = after.find('#'); hash != std::string_view::npos) after = after.substr(0, hash);

  std::string_view host = authority;
  std::string_view port;
  // "[::1]:8080" gives host "::1" and port "8080"; the brackets keep the address's own colons
  // apart from the port's.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("invalid relay address: unclosed IPv6 literal");
    host = authority.substr(1, close - 1);
    const std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return fail("invalid relay address: bad port");
      port = tail.substr(1);
    }
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return fail("invalid relay address: empty host");
  // Without brackets, "a:1:2" was split at its last colon into "a:1" and "2", so a second colon is
  // refused here.
  if (authority.find(':') != std::string_view::npos && !authority.starts_with('[') &&
      authority.find(':') != authority.rfind(':'))
    return fail("invalid relay address: bad port");
  if (!port.empty()) {
    // The order matters: at most five characters, all digits, means std::stoul can neither throw
    // nor overflow.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        std::stoul(std::string(port)) == 0 || std::stoul(std::string(port)) > 65535)
      return fail("invalid relay address: bad port");
  }
  ep.host = std::string(host);
  ep.port = port.empty() ? (ep.tls ? "443" : "80") : std::string(port);
  ep.host_header = std::string(authority);
  // The target always starts with a slash: nothing becomes "/", and "?x=1" becomes "/?x=1".
  ep.target = after.empty() || after.front() != '/' ? "/" + std::string(after) : std::string(after);
  if (!ep.tls && !is_loopback_host(ep.host))
    return fail(
        "refused: plain ws:// is only used for a loopback address (the access token would travel in clear text)");
  return ep;
}

}  // namespace orlo::relay

/*
 * Checks the credentials and addresses that arrive with a request, and makes the token they are
 * checked against. The functions share no state, so each can be called alone. query_param hands
 * its value to percent_decode, and both the Host and the Origin check end in names_listener. Input
 * that does not fit comes back as nullopt or false, while a failing random source in make_token is
 * thrown.
 */
#include "shell/loopback/access.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <cctype>
#include <stdexcept>

namespace orlo::shell::loopback {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // tolower is undefined for negative values other than EOF, so bytes above 127 go through
  // unsigned char.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "<name>:<port>" with the name compared case-insensitively (host names are).
bool names_listener(std::string_view authority, int port) {
  // The colon belongs to the suffix: for port 80, "localhost:180" ends in "180", not ":80", and is
  // refused. A name without a port is refused too, even on port 80.
  const std::string suffix = ":" + std::to_string(port);
  if (authority.size() <= suffix.size() || authority.substr(authority.size() - suffix.size()) != suffix) return false;
  auto name = authority.substr(0, authority.size() - suffix.size());
  return name == "127.0.0.1" || iequals(name, "localhost");
}

}  // namespace

std::string make_token() {
  std::array<unsigned char, 32> raw{};
  // Without a working CSPRNG there is no safe token; the host must not start.
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
    throw std::runtime_error("the system random generator failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(raw.size() * 2);
  // High half first: 0x3f becomes "3" then "f".
  for (unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  OPENSSL_cleanse(raw.data(), raw.size());
  return out;
}

bool token_equals(std::string_view expected, std::string_view given) {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the lengths must agree first.
  // An empty expected token matches nothing, not even an empty one.
  if (expected.empty() || expected.size() != given.size()) return false;
  return CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

std::optional<std::string> bearer_token(std::string_view authorization) {
  constexpr std::string_view kScheme = "bearer";
  if (authorization.size() <= kScheme.size() || !iequals(authorization.substr(0, kScheme.size()), kScheme))
    return std::nullopt;
  auto rest = authorization.substr(kScheme.size());
  // The size check above leaves at least one character, so front() is defined. "Bearerabc" stops
  // here; "Bearer  abc " yields "abc".
  if (rest.front() != ' ') return std::nullopt;
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    auto eq = pair.find('=');
    // Names are compared undecoded, and the first match decides: if its value is malformed, a
    // later duplicate is not tried. A bare "token" gives an empty string, not nullopt.
    if (pair.substr(0, eq) != name) continue;
    return percent_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
  }
  return std::nullopt;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must exist: "%4" fails here, while "%41" gives 4 * 16 + 1 = 65, "A".
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

bool host_allowed(std::string_view host, int port) { return names_listener(host, port); }

bool origin_allowed(std::string_view origin, int port) {
  constexpr std::string_view kScheme = "http://";
  if (origin.size() <= kScheme.size() || !iequals(origin.substr(0, kScheme.size()), kScheme)) return false;
  return names_listener(origin.substr(kScheme.size()), port);
}

}  // namespace orlo::shell::loopback

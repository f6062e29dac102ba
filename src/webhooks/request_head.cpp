// The pure part of the local listener's request handling: finding and reading a request's
// head and routing it, without the socket or the application.
#include <algorithm>
#include <cctype>
#include <vector>

#include "shell/loopback/frame_guard.hpp"
#include "util/build_config.hpp"
#include "util/text.hpp"
#include "webhooks/incoming.hpp"

namespace orlo::webhooks {

namespace {

constexpr std::string_view kWebhookPrefix = "/webhook/";

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// LF is left out because the lines are already cut at it.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The lines of `text`, cut at LF, each without a CR just before its LF.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Only the names this listener is reached by: a page elsewhere that resolves its own name to
// 127.0.0.1 (DNS rebinding) sends its own name and is refused.
bool host_allowed(std::string_view value) {
  std::string host = lower_ascii(trim_ascii_space(value));
  // The port is optional but must be one to five digits: `localhost:8080` is cut to `localhost`
  // and matches, while `localhost:` is refused for its empty port.
  if (auto colon = host.rfind(':'); colon != std::string::npos) {
    std::string_view port = std::string_view(host).substr(colon + 1);
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
      return false;
    host.resize(colon);
  }
  return host == "127.0.0.1" || host == "localhost";
}

// Takes digits only, so a sign or an inner space gives nothing. The limit of 18 digits keeps the
// value below 10^18, which a 64-bit `size_t` holds without overflow. "120" builds up as 1, 12,
// 120.
std::optional<std::size_t> parse_length(std::string_view v) {
  v = trim_ascii_space(v);
  if (v.empty() || v.size() > 18) return std::nullopt;
  std::size_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

// An HTTP token (RFC 9110): letters, digits and !#$%&'*+-.^_`|~, at least one.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) &&
        std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos)
      return false;
  return true;
}

// `headers` must be whole lines, each ending in CRLF, because the next header follows directly.
std::string plain_answer(std::string_view status, std::string_view headers = {}) {
  std::string out = "HTTP/1.1 ";
  out.append(status).append("\r\n").append(headers).append(frame_refusal_headers()).append("Content-Length: 0\r\n\r\n");
  return out;
}

}  // namespace

// Gives the offset just past the blank line, or nothing while that line has not arrived. The first
// line is skipped, so it cannot itself count as the blank one. For `GET / HTTP/1.1` and two CRLFs,
// the LFs sit at 15 and 17 and the result is 18.
std::optional<std::size_t> head_end(std::string_view bytes) {
  auto first = bytes.find('\n');
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t start = first + 1;
  for (;;) {
    auto nl = bytes.find('\n', start);
    if (nl == std::string_view::npos) return std::nullopt;
    std::string_view line = bytes.substr(start, nl - start);
    if (line.empty() || line == "\r") return nl + 1;
    start = nl + 1;
  }
}

// Refuses nothing itself: defects become flags, which `route_request` turns into answers.
RequestHead parse_head(std::string_view head) {
  RequestHead h;
  auto lines = lines_of(head);
  if (lines.empty()) return h;
  std::vector<std::string_view> tokens;
  std::string_view rl = lines[0];
  while (!rl.empty()) {
    while (!rl.empty() && is_space(rl.front())) rl.remove_prefix(1);
    std::size_t n = 0;
    while (n < rl.size() && !is_space(rl[n])) ++n;
    if (n > 0) tokens.push_back(rl.substr(0, n));
    rl.remove_prefix(n);
  }
  // Two words are enough; a version or anything after it is not looked at.
  if (tokens.size() >= 2) {
    h.has_target = true;
    h.method = std::string(tokens[0]);
    h.path = std::string(tokens[1]);
  }
  int hosts = 0;
  bool host_ok = false;
  for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
    std::string_view line = lines[i];
    const std::string low = lower_ascii(line);
    // Matching uses the lowered copy, but the value is cut from the original line to keep its
    // case; lowering keeps the length, so offsets agree, and 22 is the length of `authorization:
    // bearer `. Both forms fill one field, so the last matching line wins.
    if (low.starts_with("x-webhook-secret:"))
      h.secret = std::string(trim_ascii_space(line.substr(line.find(':') + 1)));
    else if (low.starts_with("authorization: bearer "))
      h.secret = std::string(trim_ascii_space(line.substr(22)));
    auto colon = line.find(':');
    // The name must touch its colon: `Host : localhost` has a space in the name, which is no token
    // character. A continuation line starting with a space fails the same way.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
      h.bad_field = true;
      continue;
    }
    const std::string name = lower_ascii(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    if (name == "host") {
      ++hosts;
      host_ok = host_allowed(value);
    } else if (name == "content-length") {
      auto n = parse_length(value);
      // Repeating the same number is accepted; 5 followed by 7, or a value that does not parse,
      // marks the length bad.
      if (!n || (h.content_length && *h.content_length != *n)) h.bad_length = true;
      if (n) h.content_length = n;
    } else if (name == "transfer-encoding") {
      h.transfer_coding = true;
    }
  }
  // `host_ok` holds the verdict on the last Host line only, so the count must be exactly one; no
  // Host line or two of them are refused.
  h.host_allowed = hosts == 1 && host_ok;
  return h;
}

// Both ends are stripped repeatedly: `/webhook/abc//` gives `abc`, and `/webhook/` alone gives an
// empty id.
std::string webhook_id_from_path(std::string_view path) {
  while (path.starts_with(kWebhookPrefix)) path.remove_prefix(kWebhookPrefix.size());
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// The order decides the answer. Field and host checks come before OPTIONS, so a preflight with a
// foreign host gets 403 and not the CORS headers. Body checks come last and apply only to a POST
// under the webhook prefix.
Route route_request(const RequestHead& head) {
  if (head.bad_field) return {plain_answer("400 Bad Request")};
  if (!head.host_allowed) return {plain_answer("403 Forbidden")};
  if (!head.has_target) return {plain_answer("405 Method Not Allowed")};
  if (head.method == "OPTIONS")
    return {plain_answer("200 OK",
                         "Access-Control-Allow-Origin: *\r\n"
                         "Access-Control-Allow-Methods: POST, OPTIONS\r\n"
                         "Access-Control-Allow-Headers: Content-Type, X-Webhook-Secret, Authorization\r\n")};
  if (head.method != "POST") return {plain_answer("405 Method Not Allowed")};
  if (!head.path.starts_with(kWebhookPrefix)) return {plain_answer("404 Not Found")};
  // The body is measured by Content-Length alone, so a transfer coding is refused even when a
  // length is also given.
  if (head.transfer_coding) return {plain_answer("411 Length Required")};
  if (head.bad_length) return {plain_answer("400 Bad Request")};
  // A missing length means an empty body.
  const std::size_t length = head.content_length.value_or(0);
  if (length > build_config().webhook_listener_max_body) return {plain_answer("413 Payload Too Large")};
  // No answer text marks the request as accepted, with the body size beside it.
  return {std::nullopt, length};
}

std::string busy_answer() { return plain_answer("503 Service Unavailable"); }

std::string too_large_answer() { return plain_answer("413 Payload Too Large"); }

// Ends in CRLF so that `plain_answer` can append its next header directly.
const std::string& frame_refusal_headers() {
  static const std::string lines = std::string("X-Frame-Options: ") + shell::loopback::kFrameOptions +
                                   "\r\nContent-Security-Policy: " + shell::loopback::with_no_frame_ancestors("") +
                                   "\r\n";
  return lines;
}

}  // namespace orlo::webhooks

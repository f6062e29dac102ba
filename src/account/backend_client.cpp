/*
 * Builds request addresses from the base URL in force, sends requests through the shared HTTP
 * layer and parses the answers. backend_address runs check_base_url before join_url, so a refused
 * base never turns into an address. send_backend does not make that check itself: a caller that
 * builds its URL with join_url has to call check_base_url first.
 */
#include "account/backend_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "db/settings.hpp"
#include "util/json_parse.hpp"
#include "util/peer_json_bounds.hpp"
#include "util/url.hpp"

namespace orlo::account {

namespace {

constexpr const char* kBadBaseUrl =
    "Invalid base URL: the address must use https (plain http only for a loopback address)";

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlText {
  char* p = nullptr;
  ~CurlText() { curl_free(p); }
};

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

Status check_base_url(std::string_view base) {
  // Refusing spaces and control characters also refuses an embedded NUL, which would otherwise end
  // the text early at c_str() below and leave the rest of the base unchecked.
  for (unsigned char c : base)
    if (c <= 0x20 || c == 0x7f) return fail(kBadBaseUrl);
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url) return fail(kBadBaseUrl);
  const std::string text(base);
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return fail(kBadBaseUrl);
  CurlText scheme, host;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme.p, 0) != CURLUE_OK || !scheme.p) return fail(kBadBaseUrl);
  // An empty host is refused as well as a missing one. CurlText frees both parts on every return
  // path.
  if (curl_url_get(url.get(), CURLUPART_HOST, &host.p, 0) != CURLUE_OK || !host.p || !*host.p) return fail(kBadBaseUrl);
  const std::string s = lower(scheme.p);
  if (s == "https") return {};
  if (s == "http" && is_loopback_host(host.p)) return {};
  return fail(kBadBaseUrl);
}

// Joins with exactly one slash: base "b//" and path "/x" give "b/x", and an empty path gives "b/".
std::string join_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string out;
  out.reserve(base.size() + 1 + path.size());
  out.append(base);
  out += '/';
  out.append(path);
  return out;
}

Result<std::string> backend_address(shell::App& app, std::string_view path) {
  const std::string base = db::get_api_base_url(app);
  if (auto s = check_base_url(base); !s) return std::move(s).take_error();
  return join_url(base, path);
}

Result<http::Response> send_backend(const BackendRequest& req) {
  http::Request out;
  out.method = req.method;
  out.url = req.url;
  if (req.bearer) out.headers.emplace_back("Authorization", "Bearer " + *req.bearer);
  if (req.client_type) out.headers.emplace_back(kClientTypeHeader, kClientType);
  if (req.body) {
    out.headers.emplace_back("Content-Type", "application/json");
    // The replace handler swaps invalid UTF-8 for the replacement character; the default handler
    // would throw out of this function.
    out.body = req.body->dump(-1, ' ', false, json::error_handler_t::replace);
  }
  out.timeout = req.timeout;
  return http::send(out);
}

std::string status_text(long status) {
  auto phrase = http::reason_phrase(status);
  return std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

Result<json> parse_answer(std::string_view body) {
  // Parsed once; a refusal names the position without quoting the text, which may hold anything.
  return parse_json(body, JsonErrorDetail::PositionOnly, peer_json::kWebService);
}

}  // namespace orlo::account

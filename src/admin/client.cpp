/*
 * Turns calls from the admin console into HTTP requests to two services and reduces each outcome
 * to a JSON value, a status or an error text. Administration calls take their base from
 * admin_api_base_url and tool runs from intelligence_base_url, and both then pass through
 * make_request and send, which checks the base, adds the credentials and collects a bounded body.
 * json_answer turns that response into a value, while admin_delete judges the status alone.
 * check_service stands apart: it sends no credentials and skips the base check. Nothing is kept
 * between calls here, so a changed setting counts from the next request.
 */
#include "admin/client.hpp"

#include <cctype>
#include <cstdlib>

#include "account/backend_client.hpp"
#include "account/session.hpp"
#include "db/keystore.hpp"
#include "db/settings.hpp"
#include "util/build_config.hpp"
#include "util/json_parse.hpp"
#include "util/path_segment.hpp"
#include "util/peer_json_bounds.hpp"
#include "util/secrets/known_secrets.hpp"
#include "util/utf8.hpp"

namespace orlo::admin {

namespace {

// An answer larger than this is not read to its end: no report or listing comes near it.
constexpr std::size_t kMaxAnswerBytes = 64u * 1024 * 1024;

// The administration API and the intelligence tools are one service to the user.
constexpr std::string_view kUnanswered = "The admin service did not answer: ";
constexpr std::string_view kRefused = "The admin service refused the request";

// A status outside 200–299, with the status line as its details.
std::string refused(long status) { return http::with_details(kRefused, account::status_text(status)); }

std::string without_trailing_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

// Sends one request with the credentials; no answer (or an address that may not carry them)
// gives the service's "unreachable" text. The body is read up to the bound.
Result<http::Response> send(shell::App& app, const std::string& base, http::Request req) {
  // This check must stay ahead of apply_admin_auth: a base that fails it returns before a
  // credential is read or put into the request.
  if (auto s = account::check_base_url(base); !s) return fail(std::string(kUnanswered) + s.error());
  apply_admin_auth(app, req);
  // Shared pointers let the callback and this function work on the same buffer and flag.
  auto body = std::make_shared<std::string>();
  auto too_large = std::make_shared<bool>(false);
  req.on_data = [body, too_large](std::string_view piece) {
    // The size is tested before the append, so the buffer never exceeds the bound; a piece that
    // lands exactly on it is still taken.
    if (body->size() + piece.size() > kMaxAnswerBytes) {
      *too_large = true;
      return false;
    }
    body->append(piece);
    return true;
  };
  auto resp = http::send(req);
  if (!resp) return fail(std::string(kUnanswered) + resp.error());
  // Only a successful answer fails for its size. An oversized error answer goes on with the part
  // already read, so the caller still reports its status.
  if (*too_large && resp->success())
    return fail("The service's answer could not be read: it is larger than " + std::to_string(kMaxAnswerBytes) + " bytes");
  resp->body = std::move(*body);
  return resp;
}

// The status is judged before the body, so an error page that is not JSON is reported as a refusal
// and not as an unreadable answer.
Result<json> json_answer(Result<http::Response> resp) {
  if (!resp) return std::move(resp).take_error();
  if (!resp->success()) return fail(refused(resp->status));
  auto value = parse_json(resp->body, JsonErrorDetail::Quoted, peer_json::kWebService);
  if (!value) return fail(http::with_details("The service's answer could not be read", value.error()));
  return value;
}

http::Request make_request(const char* method, std::string url, const json* body,
                           std::chrono::milliseconds timeout) {
  http::Request req;
  req.method = method;
  req.url = std::move(url);
  req.timeout = timeout;
  if (body) {
    req.headers.emplace_back("Content-Type", "application/json");
    // With `replace`, invalid UTF-8 in a string becomes the replacement character; the default
    // handler would throw here.
    req.body = body->dump(-1, ' ', false, json::error_handler_t::replace);
  }
  return req;
}

Result<json> admin_request(shell::App& app, const char* method, std::string_view path, const json* body,
                           std::chrono::milliseconds timeout) {
  const std::string base = without_trailing_slashes(admin_api_base_url(app));
  auto req = make_request(method, base + std::string(path), body, timeout);
  return json_answer(send(app, base, std::move(req)));
}

}  // namespace

std::string admin_api_base_url(shell::App& app) {
  // The stored text is returned untouched, trailing slashes included; the request functions strip
  // them when they build a URL.
  if (auto stored = db::get_setting(app, "admin_api_url")) return *stored;
  return without_trailing_slashes(db::get_api_base_url(app)) + "/api/orlo/admin";
}

std::string intelligence_base_url(shell::App& app) {
  if (auto stored = db::get_setting(app, "fastapi_url")) return *stored;
  return build_config().admin_intelligence_origin;
}

std::optional<std::string> admin_api_key(shell::App& app) {
  std::optional<std::string> key = db::keystore_get(kApiKeyEntry);
  if (!key) key = db::get_setting(app, "admin_api_key");
  if (!key) {
    // An environment value that is not valid UTF-8 counts as absent.
    if (const char* env = std::getenv(kApiKeyEnv); env && utf8::valid(env)) key = std::string(env);
  }
  if (key && key->empty()) return std::nullopt;
  if (key) remember_secret(*key);
  return key;
}

void apply_admin_auth(shell::App& app, http::Request& req) {
  if (auto token = db::keystore_get(account::kAccessTokenEntry))
    req.headers.emplace_back("Authorization", "Bearer " + *token);
  if (auto key = admin_api_key(app)) req.headers.emplace_back("X-API-Key", *key);
}

Result<json> admin_get(shell::App& app, std::string_view path) {
  return admin_request(app, "GET", path, nullptr, build_config().admin_get_timeout);
}

Result<json> admin_post(shell::App& app, std::string_view path, const json& body) {
  return admin_request(app, "POST", path, &body, build_config().admin_post_timeout);
}

Status admin_delete(shell::App& app, std::string_view path) {
  const std::string base = without_trailing_slashes(admin_api_base_url(app));
  auto req = make_request("DELETE", base + std::string(path), nullptr, build_config().admin_get_timeout);
  ORLO_TRY(auto resp, send(app, base, std::move(req)));
  // Counting 404 as done lets a delete be repeated after its first answer was lost, and the caller
  // can then clear its cache.
  if (resp.success() || resp.status == 404) return {};
  return fail(refused(resp.status));
}

Result<json> intelligence_tool_execute(shell::App& app, std::string_view tool_key, const json& body) {
  ORLO_TRY(auto segment, path_segment("tool key", tool_key));
  const std::string base = without_trailing_slashes(intelligence_base_url(app));
  auto req = make_request("POST", base + "/orlo/tools/" + segment + "/execute", &body,
                          build_config().admin_post_timeout);
  return json_answer(send(app, base, std::move(req)));
}

bool check_service(const std::string& url) {
  // Only web addresses: the HTTP client would also read files and speak other protocols.
  std::string scheme = url.substr(0, url.find(':'));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") return false;
  http::Request req;
  req.method = "GET";
  req.url = url;
  req.timeout = build_config().admin_check_timeout;
  req.connect_timeout = build_config().admin_check_timeout;
  req.on_data = [](std::string_view) { return false; };  // the status is enough
  auto resp = http::send(req);
  // A 401 or 404 still shows that something answers, so it counts as up; a 503 or a failed
  // connection does not.
  return resp && resp->status > 0 && resp->status < 500;
}

}  // namespace orlo::admin

#pragma once
// The client of the administration console's two services: the web service's administration
// API and its intelligence service. Addresses and credentials are read afresh for every
// request (settings, credential store, environment); each request has its own HTTP client and
// time-out, and its outcome is reduced to a JSON value or an error text.
//
// Credentials (a bearer token and an API key) go only to https addresses or plain http on a
// loopback address, and a redirect is never followed, so that they cannot be carried to
// another host.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/http.hpp"
#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::admin {

using json = nlohmann::json;

inline constexpr const char* kApiKeyEntry = "admin.api_key";
inline constexpr const char* kApiKeyEnv = "FASTAPI_API_KEY";

// The administration API's base: the setting `admin_api_url` as stored, else the backend base
// URL without its trailing "/"s followed by "/api/orlo/admin".
std::string admin_api_base_url(shell::App& app);

// The intelligence service's base: the setting `fastapi_url`, else its loopback default.
std::string intelligence_base_url(shell::App& app);

// The key for `X-API-Key`: the credential entry, else the legacy setting `admin_api_key`,
// else the environment variable. The first source that exists decides; an empty text there
// means no key.
std::optional<std::string> admin_api_key(shell::App& app);

// Adds `Authorization` (the signed-in user's access token) and `X-API-Key` when they exist.
void apply_admin_auth(shell::App& app, http::Request& req);

// GET and POST of the administration API: the answer's JSON value on 2xx.
// Errors: "The admin service did not answer: {}", "The admin service refused the request
// (details: {status})", "The service's answer could not be read (details: {})".
Result<json> admin_get(shell::App& app, std::string_view path);
Result<json> admin_post(shell::App& app, std::string_view path, const json& body);
// DELETE of the administration API: done on 2xx, or 404 (already gone); any other status
// fails with "The admin service refused the request (details: {status})" so that callers keep
// their cached copy.
Status admin_delete(shell::App& app, std::string_view path);
// POST of one intelligence tool, with the same errors. The tool key must not be "", "." or "..".
Result<json> intelligence_tool_execute(shell::App& app, std::string_view tool_key, const json& body);

// A GET of `url` itself, without credentials: true when any answer below 500 arrives.
bool check_service(const std::string& url);

}  // namespace orlo::admin

#pragma once
// The HTTP client of the maker's web service: request addresses built from the base URL in
// force, the check that keeps credentials off plain-text connections and the reading of JSON
// answers (path escaping: util/url.hpp). Every request of the account subsystem goes through here.
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/http.hpp"
#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::account {

using json = nlohmann::json;

// The header that marks the requests of the desktop program where the service expects it.
inline constexpr const char* kClientTypeHeader = "X-Client-Type";
inline constexpr const char* kClientType = "orlo-desktop";

// A base URL is accepted when it is https, or http to a loopback address (127.0.0.0/8, ::1,
// localhost). Anything else would send tokens and passwords in clear text.
Status check_base_url(std::string_view base);

// The base with every trailing "/" removed, one "/", and the path without its leading "/"s.
std::string join_url(std::string_view base, std::string_view path);

// The address of `path` under the base URL in force (`get_api_base_url`), after the check.
Result<std::string> backend_address(shell::App& app, std::string_view path);

struct BackendRequest {
  std::string method = "GET";
  std::string url;
  std::optional<std::string> bearer;  // the access token, sent as "Authorization: Bearer …"
  bool client_type = false;           // sends X-Client-Type
  std::optional<json> body;           // sent as application/json
  std::optional<std::chrono::milliseconds> timeout;
};

// Sends the request; an error only when no answer arrived (the HTTP client's text).
Result<http::Response> send_backend(const BackendRequest& req);

// A status as its number and reason phrase ("404 Not Found"; "599 <unknown status code>").
std::string status_text(long status);

// Parses an answer body as one JSON value; the error names where it stopped ("not valid JSON
// (at byte N)"), never quoting the body.
Result<json> parse_answer(std::string_view body);

}  // namespace orlo::account

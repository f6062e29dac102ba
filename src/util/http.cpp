#include "util/http.hpp"
#include "util/lifetime.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "util/build_config.hpp"
#include "util/utf8.hpp"

namespace orlo::http {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string duration_words(std::chrono::milliseconds d) {
  const auto ms = d.count();
  if (ms >= 60'000 && ms % 60'000 == 0) return std::to_string(ms / 60'000) + (ms == 60'000 ? " minute" : " minutes");
  std::string secs = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string frac = std::to_string(1000 + ms % 1000).substr(1);
    frac.erase(frac.find_last_not_of('0') + 1);
    secs += "." + frac;
  }
  return secs + (ms == 1000 ? " second" : " seconds");
}

std::optional<std::string> header_problem(std::string_view name, std::string_view value) {
  const auto token = [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  };
  if (name.empty() || !std::all_of(name.begin(), name.end(), token)) {
    std::string shown(name.substr(0, 64));
    for (char& c : shown)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
    return "'" + shown + "' is not a valid header name";
  }
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    return "the value of header '" + std::string(name) +
           "' holds a line break or a NUL character, which would end the header; a header value must be one line";
  return std::nullopt;
}

namespace {

constexpr std::string_view kUnreachableWords = "the server could not be reached";
constexpr std::string_view kTimedOutWords = "the server did not answer in time";

// What a failed transfer means, in the words a user reads; libcurl's own text ("Transferred a
// partial file", "SSL certificate problem: certificate has expired") is kept as the detail.
std::string transfer_words(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT: return std::string(kUnreachableWords);
    case CURLE_OPERATION_TIMEDOUT: return std::string(kTimedOutWords);
    case CURLE_COULDNT_RESOLVE_HOST: return "the server's name could not be found";
    case CURLE_COULDNT_RESOLVE_PROXY: return "the proxy's name could not be found";
    case CURLE_PARTIAL_FILE: return "the reply stopped before its end";
    case CURLE_GOT_NOTHING: return "the server closed the connection without answering";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return "the connection broke off";
    case CURLE_PEER_FAILED_VERIFICATION: return std::string(kCertificateRefusedWords);
    case CURLE_SSL_CONNECT_ERROR: return "a secure connection could not be made";
    default: return "the request failed";
  }
}

}  // namespace

std::string with_details(std::string_view words, std::string_view detail) {
  if (detail.empty()) return std::string(words);
  return std::string(words) + std::string(kDetailsOpen) + std::string(detail) + ")";
}

bool unreachable_error(std::string_view error) { return error.find(kUnreachableWords) != std::string_view::npos; }

bool timed_out_error(std::string_view error) { return error.find(kTimedOutWords) != std::string_view::npos; }

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxHeaderBytes = 256 * 1024;
constexpr const char* kProtocols = "http,https";

struct Transfer {
  const Request* req;
  Response* resp;
  bool stopped_by_reader = false;
  bool idle_expired = false;
  std::size_t max_body = 0;  // 0: no bound
  std::size_t received = 0;
  bool too_large = false;
  std::size_t header_bytes = 0;
  // Progress counters seen last, and when they last moved (for the idle time-out).
  curl_off_t down = 0, up = 0;
  Clock::time_point last_activity = Clock::now();
};

size_t on_body(char* ptr, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  t->received += len;
  if (t->max_body && t->received > t->max_body) {
    t->too_large = true;
    return 0;
  }
  if (t->req->on_data) {
    if (!t->req->on_data(std::string_view(ptr, len))) {
      t->stopped_by_reader = true;
      return 0;
    }
  } else {
    t->resp->body.append(ptr, len);
  }
  return len;
}

size_t on_header(char* ptr, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(ptr, size * n);
  // Headers of all answers of one exchange (redirects included) share one bound.
  t->header_bytes += line.size();
  if (t->header_bytes > kMaxHeaderBytes) {
    t->too_large = true;
    return 0;
  }
  if (line.rfind("HTTP/", 0) == 0) t->resp->headers.clear();  // a new response (redirect, 100)
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    t->resp->headers[name] = std::string(value);
  }
  return size * n;
}

// Called by libcurl on every round of the transfer loop below: while data moves, and at least
// every `kCancelPollMs` while nothing does (the name look-up included).
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  if (t->req->cancel && t->req->cancel->cancelled()) return 1;
  // A quitting program does not wait for transfers.
  if (lifetime::quitting()) return 1;
  if (!t->req->idle_timeout) return 0;
  const auto now = Clock::now();
  if (down != t->down || up != t->up) {
    t->down = down;
    t->up = up;
    t->last_activity = now;
  } else if (now - t->last_activity >= *t->req->idle_timeout) {
    t->idle_expired = true;
    return 1;
  }
  return 0;
}

// How often a transfer looks at its cancel token and the quit signal while nothing moves.
constexpr int kCancelPollMs = 50;

// The outcome of a transfer: libcurl's code for it, or the failure of the loop that drove it.
struct Outcome {
  CURLcode easy = CURLE_OK;
  CURLMcode multi = CURLM_OK;
};

// curl_easy_perform() with a shorter wait: libcurl's own loop polls once a second, so it would
// see a Stop or a quit only that often while the peer is silent.
Outcome perform(CURL* curl) {
  CURLM* multi = curl_multi_init();
  if (!multi) return {CURLE_OUT_OF_MEMORY, CURLM_OK};
  Outcome out{CURLE_OK, curl_multi_add_handle(multi, curl)};
  int running = 1;
  while (out.multi == CURLM_OK) {
    out.multi = curl_multi_perform(multi, &running);
    if (out.multi != CURLM_OK || running == 0) break;
    out.multi = curl_multi_poll(multi, nullptr, 0, kCancelPollMs, nullptr);
  }
  if (out.multi == CURLM_OK) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left))
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl) out.easy = msg->data.result;
  }
  curl_multi_remove_handle(multi, curl);
  curl_multi_cleanup(multi);
  return out;
}

// libcurl opens its connections with socket() and no SOCK_CLOEXEC (7.88, Debian 12): a child
// started during a transfer would hold the connection to the peer.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

std::string Response::status_text() const {
  auto phrase = reason_phrase(status);
  return phrase.empty() ? std::to_string(status) : std::to_string(status) + " " + std::string(phrase);
}

Result<Response> send(const Request& req) {
  global_init();
  CURL* curl = curl_easy_init();
  if (!curl) return fail("the request could not be started");
  Response resp;
  Transfer t{&req, &resp};
  t.max_body = req.max_body ? req.max_body : (req.on_data ? 0 : build_config().http_max_body);
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : req.headers)
    if (auto problem = header_problem(k, v)) {
      curl_easy_cleanup(curl);
      return fail("the request could not be sent: " + *problem);
    }
  for (const auto& [k, v] : req.headers) {
    curl_slist* longer = curl_slist_append(headers, (k + ": " + v).c_str());
    if (!longer) {
      curl_slist_free_all(headers);
      curl_easy_cleanup(curl);
      return fail("the request could not be sent: a header could not be added");
    }
    headers = longer;
  }

  curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Only the web's protocols, for the first address and every redirect: libcurl would read
  // local files (file://) and speak to any local service (gopher://, dict://) as well.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  // A Stop or a quit during a name look-up returns at once: the resolver thread is left to end
  // on its own instead of being waited for (it may wait on a silent name server for minutes).
  curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  // Every request has a bound: a silent peer must not hold a worker for ever.
  const auto& cfg = build_config();
  const auto connect_timeout = req.connect_timeout.value_or(cfg.http_connect_timeout);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
  if (req.timeout)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout->count()));
  else if (!req.idle_timeout)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(cfg.http_timeout.count()));
  char error_text[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  std::optional<long> low_speed_seconds;
  if (req.min_rate > 0 && req.idle_timeout) {
    low_speed_seconds = std::max<long>(1, static_cast<long>((req.idle_timeout->count() + 999) / 1000));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(req.min_rate));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, *low_speed_seconds);
  }
  if (req.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (!req.body.empty() || req.method == "PUT" || req.method == "PATCH") {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
  }

  const Outcome outcome = perform(curl);
  const CURLcode rc = outcome.easy;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &resp.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  if (t.too_large && t.header_bytes > kMaxHeaderBytes)
    return fail("the server's answer was not read: its headers exceed " + std::to_string(kMaxHeaderBytes) + " bytes");
  if (t.too_large)
    return fail("the server's answer was not read: it exceeds " + std::to_string(t.max_body) + " bytes");
  if (rc == CURLE_WRITE_ERROR && t.stopped_by_reader) return resp;
  if (rc == CURLE_ABORTED_BY_CALLBACK && t.idle_expired)
    return fail("the server sent nothing for " + duration_words(*req.idle_timeout));
  if (rc == CURLE_ABORTED_BY_CALLBACK) return fail("cancelled");
  if (outcome.multi != CURLM_OK) return fail(with_details("the request failed", curl_multi_strerror(outcome.multi)));
  // libcurl reports its low-speed cut as a time-out; its own text tells the two apart. A peer
  // that sent nothing at all for the idle time is reported as silent, whichever check came first.
  const bool too_slow = rc == CURLE_OPERATION_TIMEDOUT && low_speed_seconds &&
                        std::string_view(error_text).starts_with("Operation too slow");
  if (too_slow && Clock::now() - t.last_activity >= *req.idle_timeout)
    return fail("the server sent nothing for " + duration_words(*req.idle_timeout));
  if (too_slow)
    return fail("the server sent fewer than " + std::to_string(req.min_rate) + " bytes a second for " +
                duration_words(std::chrono::seconds(*low_speed_seconds)));
  // libcurl gives the same code for an address of another scheme (its text begins "Protocol")
  // and for a peer whose answer is not HTTP.
  if (rc == CURLE_UNSUPPORTED_PROTOCOL && !std::string_view(error_text).starts_with("Protocol "))
    return fail(with_details("the server's answer is not HTTP", error_text));
  if (rc == CURLE_UNSUPPORTED_PROTOCOL)
    return fail("only http and https addresses are fetched");
  if (rc != CURLE_OK) return fail(with_details(transfer_words(rc), *error_text ? error_text : curl_easy_strerror(rc)));
  return resp;
}

Result<std::string> form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  global_init();
  // libcurl answers NULL when the escaped text would pass its input limit or memory runs out,
  // and takes the length as an int.
  const auto escape = [](const std::string& text) -> std::optional<std::string> {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
    std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), &curl_free);
    if (!escaped) return std::nullopt;
    return std::string(escaped.get());
  };
  std::string out;
  for (const auto& [k, v] : fields) {
    auto ek = escape(k);
    auto ev = escape(v);
    if (!ek || !ev) return fail("the form field `" + utf8::prefix(k, 64) + "` is too long to encode");
    if (!out.empty()) out += '&';
    out += *ek;
    out += '=';
    out += *ev;
  }
  return out;
}

}  // namespace orlo::http

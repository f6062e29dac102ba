#pragma once
// The one HTTP client of the program (libcurl): TLS and proxies from the environment,
// per-request time-outs, streamed bodies and cancellation. Transport failures are values;
// any HTTP status is an answer.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace orlo::http {

// A cancellation token shared between a transfer and whoever may stop it. A waiter that
// sleeps on something else registers a callback to be woken by the cancel.
class CancelToken {
 public:
  void cancel() {
    std::vector<std::pair<std::uint64_t, std::function<void()>>> run;
    {
      std::lock_guard lk(mu_);
      if (cancelled_.exchange(true)) return;
      run.swap(callbacks_);
    }
    for (auto& [id, f] : run) f();
  }
  bool cancelled() const { return cancelled_.load(); }
  // Runs `f` once on the cancelling thread (at once here when the token is already
  // cancelled); the number given back takes it off again.
  std::uint64_t on_cancel(std::function<void()> f) {
    {
      std::lock_guard lk(mu_);
      if (!cancelled_.load()) {
        callbacks_.emplace_back(next_id_, std::move(f));
        return next_id_++;
      }
    }
    f();
    return 0;
  }
  void forget(std::uint64_t id) {
    std::lock_guard lk(mu_);
    std::erase_if(callbacks_, [id](const auto& c) { return c.first == id; });
  }

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mu_;
  std::uint64_t next_id_ = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks_;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The whole exchange. None: `build_config().http_timeout`, unless `idle_timeout` is set: a long
  // stream is then limited only by its idle time-out.
  std::optional<std::chrono::milliseconds> timeout;
  // Opening the connection (name look-up, TCP, TLS). None: `build_config().http_connect_timeout`.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // For streams: the transfer ends when nothing has been received or sent for this long.
  std::optional<std::chrono::milliseconds> idle_timeout;
  // For downloads: the transfer ends when it brings fewer than this many bytes a second for the
  // whole `idle_timeout` (whole seconds, at least one): a host that trickles a byte now and then
  // never trips the idle time-out. Zero: no lowest rate.
  std::size_t min_rate = 0;
  // Called with each piece of the body as it arrives; return false to stop the transfer.
  std::function<bool(std::string_view)> on_data;
  // The most body bytes taken, counted after decompression: a larger answer is an error.
  // Zero: `build_config().http_max_body` for an answer kept in `Response::body`, no bound for
  // one handed to `on_data` (a stream bounds itself; a download knows its size).
  std::size_t max_body = 0;
  std::shared_ptr<CancelToken> cancel;
  // Off unless asked for: a request's credentials (its headers, its body) must not reach an
  // address it was not given, so a redirect is the answer itself. Downloads and requests that
  // carry no credential turn it on.
  bool follow_redirects = false;
};

struct Response {
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;                            // empty when on_data consumed it

  bool success() const { return status >= 200 && status <= 299; }
  // "404 Not Found"
  std::string status_text() const;
};

// The reason phrase of an HTTP status ("Not Found"), or "" when unknown.
std::string_view reason_phrase(long status);

// Sets up the HTTP library once for the process. The program calls it on the main thread at
// start-up, so that the library's per-thread state is not first made on a worker; send() calls
// it too for callers that never did.
void global_init();

// Performs the request; an error only when no answer arrived (connection, TLS, time-out,
// idle time-out, cancellation) or the address, or one a redirect leads to, is not http or https.
// The error says what happened in our words ("the server could not be reached", "the reply
// stopped before its end", "the server's certificate was refused …"), with libcurl's own text
// as its details ("the reply stopped before its end (details: transfer closed with 12 bytes
// remaining to read)").
Result<Response> send(const Request& req);

// An error text for the user with the technical detail behind it (a transport's own words, a
// peer's status line, an excerpt of its answer): "{words} (details: {detail})", or the words
// alone for an empty detail. Callers add their context before it, so the details stay last;
// the page shows the words and puts the detail behind a "Details" control.
inline constexpr std::string_view kDetailsOpen = " (details: ";
std::string with_details(std::string_view words, std::string_view detail);

inline constexpr std::string_view kCertificateRefusedWords =
    "the server's certificate was refused (a wrong clock on this computer is a common cause)";

// Why a header cannot be sent as given: a name that is no token, or a value with a line break or
// a NUL, which would end the header (and could smuggle another, or a second request); nothing
// when it can. send() refuses such a request whole.
std::optional<std::string> header_problem(std::string_view name, std::string_view value);

// What an error of send() says, for callers that act on it: nobody took the connection at the
// address (the peer is gone), or a time bound of the transfer passed (connect or whole).
bool unreachable_error(std::string_view error);
bool timed_out_error(std::string_view error);

// A bound as a person reads it: "5 minutes", "30 seconds", "0.3 seconds".
std::string duration_words(std::chrono::milliseconds d);

// application/x-www-form-urlencoded body from pairs. Error: a field too long to encode.
Result<std::string> form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace orlo::http

#include "account/authorized.hpp"

#include <algorithm>
#include <cctype>

#include "account/backend_client.hpp"
#include "account/session.hpp"
#include "db/keystore.hpp"
#include "db/settings.hpp"
#include "shell/app.hpp"
#include "util/build_config.hpp"
#include "util/retry_after.hpp"
#include "util/utf8.hpp"

namespace orlo::account {

namespace {

RefreshOutcome failed(RefreshKind kind, std::string detail) { return {kind, {}, std::move(detail), {}}; }

// Only an answer that says the token is not valid ends the session: 401, 403, or a 400 whose
// body says so. Anything else (a rate limit, a proxy's error page) may pass.
bool says_token_not_valid(const http::Response& resp) {
  if (resp.status == 401 || resp.status == 403) return true;
  if (resp.status != 400) return false;
  std::string head = resp.body.substr(0, 4096);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* words : {"invalid_grant", "invalid_token", "token_not_valid", "token not valid", "invalid token", "token is invalid"})
    if (head.find(words) != std::string::npos) return true;
  return false;
}

// An answer asking to be asked again later: how long to wait first. A wait of nothing (0, or
// a date that this computer's clock already passed) still waits the floor.
std::optional<std::chrono::milliseconds> retry_wait(const http::Response& resp) {
  if (resp.status != 408 && resp.status != 429 && (resp.status < 500 || resp.status > 599)) return std::nullopt;
  const auto& cfg = build_config();
  auto header = resp.headers.find("retry-after");
  std::optional<std::chrono::seconds> asked;
  if (header != resp.headers.end()) asked = parse_retry_after(header->second, std::chrono::system_clock::now());
  if (!asked) return std::max(cfg.refresh_retry_wait, cfg.refresh_retry_floor);
  const auto max_seconds = std::chrono::duration_cast<std::chrono::seconds>(cfg.refresh_retry_max);
  return std::max(std::chrono::milliseconds(std::min(*asked, max_seconds)), cfg.refresh_retry_floor);
}

// One exchange with the service; the caller makes sure that only one runs at a time.
RefreshOutcome exchange_refresh_token(shell::App& app, const std::string& base) {
  auto& st = account_state(app);
  const std::uint64_t generation = st.generation.load();
  // Only a token that is not there ends the session; one the store could not read now may be
  // read later.
  auto read = db::keystore_read(kRefreshTokenEntry);
  if (!read) return failed(RefreshKind::Unavailable, "the refresh token could not be read: " + read.error());
  if (!*read) return failed(RefreshKind::Refused, "no refresh token is stored");
  const std::string& refresh = **read;
  if (auto s = check_base_url(base); !s) return failed(RefreshKind::Unavailable, s.error());

  BackendRequest req;
  req.method = "POST";
  req.url = join_url(base, "/api/auth/token/refresh/");
  req.client_type = true;
  req.body = json{{"refresh", refresh}};
  auto resp = send_backend(req);
  if (!resp) return failed(RefreshKind::Unavailable, resp.error());
  if (says_token_not_valid(*resp))
    return failed(RefreshKind::Refused, "the service refused the refresh: " + status_text(resp->status));
  if (!resp->success()) {
    RefreshOutcome out = failed(RefreshKind::Unavailable, "the service answered " + status_text(resp->status));
    out.retry_after = retry_wait(*resp);
    return out;
  }

  auto answer = parse_answer(resp->body);
  if (!answer || !answer->is_object()) return failed(RefreshKind::Unavailable, "the refresh answer is not an object");
  auto access = answer->find("access");
  if (access == answer->end() || !access->is_string())
    return failed(RefreshKind::Unavailable, "the refresh answer holds no access token");
  std::optional<std::string> new_refresh;
  if (auto r = answer->find("refresh"); r != answer->end() && r->is_string()) new_refresh = r->get<std::string>();

  const std::string token = access->get<std::string>();
  auto stored = store_refreshed_tokens(app, generation, token, new_refresh);
  if (!stored) return failed(RefreshKind::Unavailable, stored.error());
  if (!*stored) return failed(RefreshKind::Ended, "the session ended during the refresh");
  return {RefreshKind::Ok, token, {}, {}};
}

// The service's own message in a refusal's JSON body ({"detail": "…"}, {"error": {"message":
// "…"}}), or nothing when it holds none.
std::optional<std::string> refusal_message(std::string_view body) {
  auto value = parse_answer(body);
  if (!value) return std::nullopt;
  const json* at = &*value;
  for (int depth = 0; depth < 3 && at->is_object(); ++depth) {
    const json* inner = nullptr;
    for (const char* key : {"detail", "message", "error"})
      if (auto it = at->find(key); it != at->end()) {
        inner = &*it;
        break;
      }
    if (!inner) return std::nullopt;
    at = inner;
  }
  if (!at->is_string() || at->get_ref<const std::string&>().empty()) return std::nullopt;
  return utf8::excerpt(at->get_ref<const std::string&>(), utf8::kPeerTextChars);
}

// An answer outside 2xx with its status and the service's own message when it gave one, the
// start of the answer as the details: "The service refused the request (429 Too Many
// Requests): Slow down (details: {"detail": "Slow down"})". The telemetry scrub cuts what
// follows the status.
std::string refused_text(const http::Response& resp) {
  std::string words = "The service refused the request (" + status_text(resp.status) + ")";
  if (auto message = refusal_message(resp.body)) words += ": " + *message;
  return http::with_details(words, utf8::excerpt(resp.body, utf8::kPeerTextChars));
}

Result<json> read_json_answer(const http::Response& resp) {
  auto value = parse_answer(resp.body);
  if (!value) return fail(http::with_details("The service's answer could not be read", value.error()));
  return value;
}

Result<json> authorized_request(shell::App& app, const char* method, std::string_view path, const json* body) {
  const std::string base = db::get_api_base_url(app);
  if (auto s = check_base_url(base); !s) return std::move(s).take_error();
  const std::uint64_t generation = account_state(app).generation.load();
  auto token = db::keystore_get(kAccessTokenEntry);
  if (!token) return fail(kNotAuthenticatedText);

  BackendRequest req;
  req.method = method;
  req.url = join_url(base, path);
  req.bearer = *token;
  if (body) req.body = *body;
  auto first = send_backend(req);
  if (!first) return fail("The service did not answer: " + first.error());
  if (first->success()) return read_json_answer(*first);
  if (first->status != 401) return fail(refused_text(*first));

  RefreshOutcome outcome = refresh_session(app, base, *token, generation);
  switch (outcome.kind) {
    case RefreshKind::Ok: break;
    case RefreshKind::Refused: expire_session(app, generation); return fail(kSessionExpiredText);
    case RefreshKind::Ended: return fail(kSessionExpiredText);
    case RefreshKind::Unavailable: return fail("Request failed: " + outcome.detail);
  }
  req.bearer = outcome.token;
  auto retry = send_backend(req);
  if (!retry) return fail("The service did not answer after the sign-in was renewed: " + retry.error());
  if (retry->success()) return read_json_answer(*retry);
  // The service refused a token it has just issued: the session cannot be used.
  if (retry->status == 401) {
    expire_session(app, generation);
    return fail(kSessionExpiredText);
  }
  return fail(refused_text(*retry));
}

}  // namespace

RefreshOutcome refresh_session(shell::App& app, const std::string& base, const std::optional<std::string>& rejected,
                               std::optional<std::uint64_t> generation) {
  auto& st = account_state(app);
  if (generation && st.generation.load() != *generation)
    return failed(RefreshKind::Ended, "the session ended before the refresh");
  std::unique_lock lk(st.refresh_mu);
  if (st.refreshing) {
    const std::uint64_t round = st.refresh_round;
    st.refresh_cv.wait(lk, [&] { return st.refresh_round != round; });
    return st.last_refresh;
  }
  if (rejected) {
    // A refresh that finished since the caller's request already replaced the token.
    auto current = db::keystore_get(kAccessTokenEntry);
    if (current && *current != *rejected) return {RefreshKind::Ok, std::move(*current), {}, {}};
  }
  st.refreshing = true;
  lk.unlock();
  RefreshOutcome outcome = exchange_refresh_token(app, base);
  lk.lock();
  st.refreshing = false;
  ++st.refresh_round;
  st.last_refresh = outcome;
  st.refresh_cv.notify_all();
  return outcome;
}

std::chrono::milliseconds refresh_retry_delay(const RefreshOutcome& outcome, unsigned repeats) {
  const auto& cfg = build_config();
  auto wait = std::max(outcome.retry_after.value_or(cfg.refresh_retry_wait), cfg.refresh_retry_floor);
  for (unsigned i = 0; i < repeats && wait.count() > 0 && wait < cfg.refresh_retry_max; ++i) wait *= 2;
  return std::min(wait, std::max(cfg.refresh_retry_max, cfg.refresh_retry_floor));
}

Result<std::string> refresh_access_token(shell::App& app, const std::string& base) {
  RefreshOutcome outcome = refresh_session(app, base);
  switch (outcome.kind) {
    case RefreshKind::Ok: return std::move(outcome.token);
    case RefreshKind::Refused:
    case RefreshKind::Ended: return fail(kSessionExpiredText);
    case RefreshKind::Unavailable: break;
  }
  return fail(outcome.detail);
}

Result<json> authorized_get(shell::App& app, std::string_view path) {
  return authorized_request(app, "GET", path, nullptr);
}

Result<json> authorized_post_json(shell::App& app, std::string_view path, const json& body) {
  return authorized_request(app, "POST", path, &body);
}

}  // namespace orlo::account

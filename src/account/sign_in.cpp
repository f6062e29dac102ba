/*
 * Signs a user in against the account service and turns the tokens it hands out into a local
 * session. A password login either completes at once or, when the service asks for a code, stores
 * the e-mail address as a pending setting and stops there. Verifying or resending the code reads
 * that setting, so both fail until a password login has left one. Both ways of signing in end in
 * the same completion step, which begins the session, stores the user, registers the device,
 * announces the session and starts a background sync, in that order.
 */
#include "account/sign_in.hpp"

#include "account/backend_client.hpp"
#include "account/device.hpp"
#include "account/full_sync.hpp"
#include "account/session.hpp"
#include "events/hub.hpp"
#include "util/log.hpp"
#include "db/settings.hpp"
#include "records/business.hpp"
#include "shell/app.hpp"
#include "shell/store.hpp"
#include "util/utf8.hpp"

namespace orlo::account {

namespace {

using ordered_json = nlohmann::ordered_json;

// Gives an empty string both for a missing member and for one of another type, so callers cannot
// tell the two apart.
std::string text_member(const json& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The user of a login answer: texts taken as they are, a numeric id as its decimal text.
records::AuthUser user_from_answer(const json& user) {
  records::AuthUser out;
  if (!user.is_object()) return out;
  // An id that is neither text nor number, such as null or an object, leaves `out.id` as it was
  // constructed.
  if (auto id = user.find("id"); id != user.end()) {
    if (id->is_string())
      out.id = id->get<std::string>();
    else if (id->is_number())
      out.id = id->dump();
  }
  out.email = text_member(user, "email");
  out.first_name = text_member(user, "first_name");
  out.last_name = text_member(user, "last_name");
  return out;
}

// The first of `keys` that the error answer holds, when it is a text.
std::optional<std::string> service_error(std::string_view body, std::initializer_list<const char*> keys) {
  // A body that is no JSON object gives no text, and the caller then builds its message from the
  // HTTP status.
  auto answer = parse_answer(body);
  if (!answer || !answer->is_object()) return std::nullopt;
  for (const char* key : keys) {
    auto it = answer->find(key);
    if (it == answer->end()) continue;
    // The service's own words, but never a flood of them.
    if (it->is_string()) return utf8::excerpt(it->get_ref<const std::string&>(), 1000);
    // The first key present decides, even when its value is unusable: with {"error": null,
    // "detail": "Expired"} the search ends at "error" and "detail" is not read.
    return std::nullopt;
  }
  return std::nullopt;
}

// A POST without credentials and without the client-type header.
BackendRequest plain_post(std::string url, json body) {
  BackendRequest req;
  req.method = "POST";
  req.url = std::move(url);
  req.body = std::move(body);
  return req;
}

void start_initial_sync(shell::App& app) {
  // The task holds only a weak handle, so a sync still waiting to run does not keep the
  // application alive; if the application is gone by then, the task does nothing.
  std::weak_ptr<shell::App> weak = app.handle();
  app.runtime().spawn([weak] {
    auto app = weak.lock();
    if (!app) return;
    // The outcome is only logged. The login has been answered independently of it, so a failed
    // first sync does not undo the session.
    request_full_sync(*app, [](const Status& s) {
      if (s)
        logger("auth")->info("Initial sync after login completed");
      else
        logger("auth")->warn("Initial sync after login failed: {}", s.error());
    });
  });
}

}  // namespace

Result<ordered_json> auth_login(shell::App& app, const std::string& email, const std::string& password) {
  const std::string base = db::get_api_base_url(app);
  // Checked before the request is built, so a refused address ends the login without the password
  // being sent.
  if (auto s = check_base_url(base); !s) return std::move(s).take_error();
  BackendRequest req;
  req.method = "POST";
  req.url = join_url(base, "/api/auth/token/");
  req.client_type = true;
  req.body = json{{"username", email}, {"password", password}};
  auto resp = send_backend(req);
  if (!resp) return fail("Login request failed: " + resp.error());
  if (!resp->success()) {
    if (auto text = service_error(resp->body, {"error"})) return fail(*text);
    return fail("Login failed (" + status_text(resp->status) + ")");
  }
  auto answer = parse_answer(resp->body);
  if (!answer) return fail("Failed to parse login response: " + answer.error());
  const json& a = *answer;
  // For an answer that is not an object, `end()` stands in for the lookup and the next line
  // rejects it. Past that line `a` is known to be an object, which the lookups below rely on.
  auto access = a.is_object() ? a.find("access_token") : a.end();
  if (!a.is_object() || access == a.end() || !access->is_string()) return fail("Missing access_token in response");
  auto refresh = a.find("refresh_token");
  if (refresh == a.end() || !refresh->is_string()) return fail("Missing refresh_token in response");
  // `a` is const, and `operator[]` on a const object must not be given a missing key, hence the
  // `contains` test first.
  json user = a.contains("user") ? a["user"] : json(nullptr);
  auto otp = a.find("otpRequired");
  // Only a JSON boolean true takes this branch. The tokens of this answer are not stored; the
  // session begins with those that the code verification returns.
  if (otp != a.end() && otp->is_boolean() && otp->get<bool>()) {
    // Without the stored address the code could be neither verified nor resent, so a failed write
    // fails the login.
    if (auto s = db::set_setting(app, kPendingEmailKey, email); !s) return std::move(s).take_error();
    ordered_json out = ordered_json::object();
    out["otp_required"] = true;
    out["authenticated"] = false;
    out["user"] = nullptr;
    out["base_url"] = base;
    return out;
  }
  return complete_login(app, {access->get<std::string>(), refresh->get<std::string>(), std::move(user)});
}

Result<ordered_json> complete_login(shell::App& app, const LoginTokens& tokens) {
  // Comes first: if the session cannot begin, no user is stored and no device is registered.
  if (auto s = begin_session(app, tokens.access_token, tokens.refresh_token); !s) return std::move(s).take_error();
  const records::AuthUser user = user_from_answer(tokens.user);
  auto store = shell::open_store(app, db::kSettingsFile);
  if (!store) return fail("Store error: " + store.error());
  (*store)->set(kAuthUserKey, records::auth_user_to_json(user));
  // Any failure returned here ends the session begun above, and the caller gets the registration's
  // error. The event and the sync come afterwards, so neither happens for a session that was
  // undone.
  if (auto s = register_device(app); !s) {
    end_session_locally(app);
    return std::move(s).take_error();
  }
  events::publish_session_began(app);
  start_initial_sync(app);
  return auth_state_to_json(load_auth_state(app));
}

Result<ordered_json> auth_verify_otp(shell::App& app, const std::string& otp) {
  // The address comes from the setting that `auth_login` wrote, not from the caller, so the code
  // is checked for the account whose password was accepted.
  auto email = db::get_setting(app, kPendingEmailKey);
  if (!email) return fail("No pending login. Please start over.");
  ORLO_TRY(std::string url, backend_address(app, "/api/users/verify-otp/"));
  auto resp = send_backend(plain_post(std::move(url), json{{"username", *email}, {"otp", otp}}));
  if (!resp) return fail("OTP verification request failed: " + resp.error());
  if (!resp->success()) {
    // With {"detail": "Code expired"} there is no "error" member, so the second key supplies the
    // message "Code expired".
    if (auto text = service_error(resp->body, {"error", "detail", "message"})) return fail(*text);
    return fail("OTP verification failed (" + status_text(resp->status) + ")");
  }
  auto answer = parse_answer(resp->body);
  if (!answer) return fail("Failed to parse OTP response: " + answer.error());
  const json& a = *answer;
  auto access = a.is_object() ? a.find("access_token") : a.end();
  if (!a.is_object() || access == a.end() || !access->is_string()) return fail("Missing access_token in OTP response");
  auto refresh = a.find("refresh_token");
  if (refresh == a.end() || !refresh->is_string()) return fail("Missing refresh_token in OTP response");
  json user = a.contains("user") ? a["user"] : json(nullptr);
  // The pending address is removed only once both tokens have been found: a wrong code or an
  // unreadable answer leaves it in place, and the user can try again or ask for another code.
  auto store = shell::open_store(app, db::kSettingsFile);
  if (!store) return fail("Store error: " + store.error());
  (*store)->remove(kPendingEmailKey);
  return complete_login(app, {access->get<std::string>(), refresh->get<std::string>(), std::move(user)});
}

Status auth_resend_otp(shell::App& app) {
  auto email = db::get_setting(app, kPendingEmailKey);
  if (!email) return fail("No pending login. Please start over.");
  ORLO_TRY(std::string url, backend_address(app, "/api/users/resend-otp/"));
  auto resp = send_backend(plain_post(std::move(url), json{{"username", *email}}));
  if (!resp) return fail("Resend OTP request failed: " + resp.error());
  // The body of a successful answer is not read, and the pending address stays for the
  // verification that follows.
  if (resp->success()) return {};
  return fail("Resend OTP failed (" + status_text(resp->status) + "): " + utf8::excerpt(resp->body, utf8::kPeerTextChars));
}

}  // namespace orlo::account

/*
 * Posts one feedback message as JSON to the service and reports the result to the caller. The
 * sender's e-mail is read from the settings store on each call, and a missing one does not stop
 * the send. Once the service has accepted the message, a shortened, scrubbed trace of it is queued
 * as telemetry.
 */
#include "account/feedback.hpp"

#include "account/backend_client.hpp"
#include "account/session.hpp"
#include "account/telemetry.hpp"
#include "db/settings.hpp"
#include "shell/app.hpp"
#include "shell/store.hpp"
#include "util/build_config.hpp"
#include "util/secrets/telemetry_scrub.hpp"
#include "util/text.hpp"

namespace orlo::account {

namespace {

// Bounds only the telemetry trace; the request body carries the message whole.
constexpr std::size_t kFeedbackTraceLimit = 200;

// The e-mail of the stored user; empty when there is none or it cannot be read.
std::string stored_email(shell::App& app) {
  auto store = shell::open_store(app, db::kSettingsFile);
  if (!store) return {};
  auto user = (*store)->get(kAuthUserKey);
  if (!user || !user->is_object()) return {};
  auto email = user->find("email");
  // The type is tested before the conversion because get<std::string>() throws on any other JSON
  // type, such as a null e-mail.
  return email != user->end() && email->is_string() ? email->get<std::string>() : std::string();
}

}  // namespace

Status send_feedback(shell::App& app, const std::string& category, const std::string& message) {
  const auto& cfg = build_config();
  BackendRequest req;
  req.method = "POST";
  req.url = cfg.service_origin + "/api/orlo/feedback/";
  // The email key is sent even when no address is stored, then as an empty string.
  req.body = json{{"email", stored_email(app)},
                  {"category", category},
                  {"message", message},
                  {"app_version", telemetry_identity(IdentityField::AppVersion)},
                  {"platform", telemetry_identity(IdentityField::Platform)},
                  {"device_id", telemetry_identity(IdentityField::DeviceId)}};
  req.timeout = cfg.feedback_timeout;
  auto resp = send_backend(req);
  if (!resp) return fail("Failed to send feedback: " + resp.error());
  // Only a 2xx answer took the message; a redirect or an error kept nothing of it.
  if (!resp->success()) return fail("Failed to send feedback: the service answered " + status_text(resp->status));
  // Reached only after a 2xx answer, so a failed send queues no entry here.
  queue_telemetry_log("info", "[feedback] " + category + ": " + secrets::scrubbed_prefix(message, kFeedbackTraceLimit),
                      "feedback");
  return {};
}

}  // namespace orlo::account

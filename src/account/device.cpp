/*
 * Tells the service which machine the signed-in user works on, and withdraws it again at logout.
 * register_device gathers the base URL, device id, name and access token itself, while
 * deactivate_device is given what it needs, so it does not depend on what the stores still hold.
 * Both check the base URL before the token is put into a request.
 */
#include "account/device.hpp"

#include <unistd.h>

#include <climits>

#include "account/backend_client.hpp"
#include "account/session.hpp"
#include "util/utf8.hpp"
#include "util/log.hpp"
#include "db/keystore.hpp"
#include "db/settings.hpp"
#include "db/sqlite.hpp"
#include "shell/app.hpp"
#include "util/build_config.hpp"
#include "util/text.hpp"

namespace orlo::account {

namespace {

constexpr const char* kDevicePlatform = "linux";
constexpr const char* kDeviceAppVersion = "0.1.0";
constexpr const char* kDefaultDeviceName = "ORLO Desktop";

}  // namespace

std::string device_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The buffer starts zeroed and its last byte is withheld from the call, so the name stays
  // terminated even if the system cuts it short.
  if (::gethostname(buf, sizeof buf - 1) != 0) return kDefaultDeviceName;
  std::string name(trim_ascii_space(buf));
  if (name.empty() || !utf8::valid(name)) return kDefaultDeviceName;
  return name;
}

// An error comes back in two cases: no access token is stored, or the service answers 409. Other
// failures, such as a refused base URL, no answer or a 500, are logged and return success.
Status register_device(shell::App& app) {
  auto log = logger("auth");
  const std::string base = db::get_api_base_url(app);
  const std::string device_id = db::get_or_create_device_id(app);
  const std::string name = device_name();
  auto token = db::keystore_get(kAccessTokenEntry);
  if (!token) return fail("Not authenticated");

  if (auto s = check_base_url(base); !s) {
    log->warn("Device registration failed (non-fatal): {}", s.error());
    return {};
  }
  BackendRequest req;
  req.method = "POST";
  req.url = join_url(base, "/api/orlo/devices/register/");
  req.bearer = std::move(*token);
  req.body = json{{"device_id", device_id},
                  {"device_name", name},
                  {"platform", kDevicePlatform},
                  {"app_version", kDeviceAppVersion}};
  req.timeout = build_config().device_register_timeout;
  auto resp = send_backend(req);
  if (!resp) {
    log->warn("Device registration failed (non-fatal): {}", resp.error());
    return {};
  }
  if (resp->success()) {
    log->info("Device registered: {} ({})", name, device_id);
    return {};
  }
  if (resp->status == 409) {
    auto body = parse_answer(resp->body);
    // The defaults stand for whatever the body does not supply: a body that is not a JSON object
    // gives the standard conflict text and a null active_device.
    std::string message = kDeviceConflictText;
    json active = nullptr;
    if (body && body->is_object()) {
      if (auto it = body->find("message"); it != body->end() && it->is_string()) message = it->get<std::string>();
      if (auto it = body->find("active_device"); it != body->end()) active = *it;
    }
    app.emit("device-conflict", json{{"message", message}, {"active_device", active}});
    return fail(message);
  }
  log->warn("Device registration returned {}", status_text(resp->status));
  return {};
}

// Returns nothing: a failure is logged and the caller is not told.
void deactivate_device(const std::string& base, const std::string& device_id, const std::string& access_token) {
  auto log = logger("auth");
  if (auto s = check_base_url(base); !s) {
    log->warn("Device deactivation failed: {}", s.error());
    return;
  }
  BackendRequest req;
  req.method = "POST";
  req.url = join_url(base, "/api/orlo/devices/deactivate/");
  req.bearer = access_token;
  req.client_type = true;
  req.body = json{{"device_id", device_id}};
  req.timeout = build_config().device_deactivate_timeout;
  auto resp = send_backend(req);
  if (!resp)
    log->warn("Device deactivation failed: {}", resp.error());
  else if (!resp->success())
    log->warn("Device deactivation returned {}", status_text(resp->status));
  else
    log->info("Device deactivated on logout: {}", device_id);
}

}  // namespace orlo::account

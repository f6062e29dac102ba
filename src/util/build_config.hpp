#pragma once
// Every time-out, interval, retry schedule and outside origin of the program, in one place,
// with the values the program ships with. Tests may shorten or redirect them before use; the
// program itself never reads them from the environment.
#include <chrono>
#include <string>

namespace orlo {

struct BuildConfig {
  // The maker's web service.
  std::string maker_domain = "vantel.ca";
  std::string service_origin = "https://app.vantel.ca";  // default backend base URL
  std::string cdn_origin = "https://cdn.vantel.ca";
  std::string update_endpoint = "https://releases.vantel.ca/orlo-desktop/{{target}}/{{current_version}}";
  // minisign public key (base64 of the two-line public key text) that verifies updates. Only the
  // public half is kept in the project; the secret half is never committed.
  std::string update_pubkey =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjRGNEU5MzAwMkVEOUNCMgpSV1N5bk8wQ01PbjA5THJDblY2"
      "KzlBWHl5Z2ZwRUNzekNMSm5TUEV0QllFcktjaGIxc2kzY2Vpdgo=";

  // Telemetry.
  std::chrono::milliseconds telemetry_flush_delay{10'000};
  std::chrono::milliseconds telemetry_timeout{10'000};

  // Slack's OAuth token exchange.
  std::string slack_token_endpoint = "https://slack.com/api/oauth.v2.access";
};

// The process-wide values. Mutable only so that tests can redirect them before use.
BuildConfig& build_config();

}  // namespace orlo

#include "testhost/overrides.hpp"

#include <fstream>
#include <sstream>
#include <string_view>
#include <variant>

#include "util/json_parse.hpp"

namespace orlo::testhost {

namespace {

using json = nlohmann::json;
using Member =
    std::variant<std::string BuildConfig::*, std::chrono::milliseconds BuildConfig::*, std::size_t BuildConfig::*>;

struct Field {
  std::string_view key;
  Member member;
};

// One line per member of BuildConfig: a new member is overridable once it is listed here.
// clang-format off
#define ORLO_FIELD(name) Field{#name, &BuildConfig::name}
const Field kFields[] = {
    ORLO_FIELD(maker_domain),
    ORLO_FIELD(service_origin),
    ORLO_FIELD(cdn_origin),
    ORLO_FIELD(update_endpoint),
    ORLO_FIELD(update_pubkey),
    ORLO_FIELD(telemetry_flush_delay),
    ORLO_FIELD(telemetry_timeout),
    ORLO_FIELD(slack_token_endpoint),
    ORLO_FIELD(google_auth_uri),
    ORLO_FIELD(google_token_uri),
    ORLO_FIELD(google_certs_url),
    ORLO_FIELD(slack_client_id),
    ORLO_FIELD(slack_client_secret),
    ORLO_FIELD(microsoft_client_id),
    ORLO_FIELD(microsoft_client_secret),
    ORLO_FIELD(google_client_id),
    ORLO_FIELD(google_client_secret),
    ORLO_FIELD(google_project_id),
    ORLO_FIELD(store_save_delay),
    ORLO_FIELD(http_connect_timeout),
    ORLO_FIELD(http_timeout),
    ORLO_FIELD(approval_timeout),
    ORLO_FIELD(approval_poll_interval),
    ORLO_FIELD(page_call_max_values),
    ORLO_FIELD(loopback_max_connections),
    ORLO_FIELD(loopback_request_timeout),
    ORLO_FIELD(loopback_transfer_timeout),
    ORLO_FIELD(loopback_event_backlog_messages),
    ORLO_FIELD(loopback_event_backlog_bytes),
    ORLO_FIELD(ollama_origin),
    ORLO_FIELD(ollama_probe_timeout),
    ORLO_FIELD(ollama_cleanup_timeout),
    ORLO_FIELD(ollama_start_pause),
    ORLO_FIELD(ollama_installer_url),
    ORLO_FIELD(ollama_installer_sha256),
    ORLO_FIELD(mcp_response_timeout),
    ORLO_FIELD(mcp_endpoint_timeout),
    ORLO_FIELD(mcp_launch_delay),
    ORLO_FIELD(mcp_script_release_base),
    ORLO_FIELD(device_register_timeout),
    ORLO_FIELD(device_deactivate_timeout),
    ORLO_FIELD(feedback_timeout),
    ORLO_FIELD(sync_first_delay),
    ORLO_FIELD(keepalive_first_delay),
    ORLO_FIELD(keepalive_interval),
    ORLO_FIELD(webhook_retry_base),
    ORLO_FIELD(webhook_delivery_timeout),
    ORLO_FIELD(webhook_listener_read_timeout),
    ORLO_FIELD(webhook_listener_max_body),
    ORLO_FIELD(webhook_listener_max_connections),
    ORLO_FIELD(automation_first_delay),
    ORLO_FIELD(automation_check_interval),
    ORLO_FIELD(automation_action_timeout),
};
#undef ORLO_FIELD
// clang-format on

Status assign(BuildConfig& cfg, std::string_view key, std::string BuildConfig::*member, const json& v) {
  if (!v.is_string()) return fail("`" + std::string(key) + "` must be a JSON string");
  cfg.*member = v.get<std::string>();
  return {};
}

Status assign(BuildConfig& cfg, std::string_view key, std::chrono::milliseconds BuildConfig::*member, const json& v) {
  if (!v.is_number_integer() || (!v.is_number_unsigned() && v.get<std::int64_t>() < 0))
    return fail("`" + std::string(key) + "` must be a whole number of milliseconds");
  cfg.*member = std::chrono::milliseconds(v.get<std::int64_t>());
  return {};
}

Status assign(BuildConfig& cfg, std::string_view key, std::size_t BuildConfig::*member, const json& v) {
  if (!v.is_number_unsigned()) return fail("`" + std::string(key) + "` must be a whole number");
  cfg.*member = v.get<std::size_t>();
  return {};
}

}  // namespace

Status apply_overrides(const json& doc, BuildConfig& cfg) {
  if (!doc.is_object()) return fail("the overrides must be a JSON object");
  BuildConfig next = cfg;
  for (const auto& [key, value] : doc.items()) {
    const Field* field = nullptr;
    for (const auto& f : kFields)
      if (f.key == key) field = &f;
    if (!field) return fail("unknown key `" + key + "`");
    Status s = std::visit([&](auto member) { return assign(next, field->key, member, value); }, field->member);
    if (!s) return s;
  }
  cfg = std::move(next);
  return {};
}

Status apply_overrides_file(const std::filesystem::path& file, BuildConfig& cfg) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot read " + file.string());
  std::stringstream text;
  text << in.rdbuf();
  auto doc = parse_json(text.str());
  if (!doc) return fail(file.string() + " is not JSON");
  if (Status s = apply_overrides(*doc, cfg); !s) return fail(file.string() + ": " + s.error());
  return {};
}

}  // namespace orlo::testhost

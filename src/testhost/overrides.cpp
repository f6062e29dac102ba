/*
 * Applies a JSON object to a BuildConfig through a table that pairs each accepted key with a
 * pointer to the member it sets. The pointer's type selects an assign overload, and with it the
 * JSON type the value must have. Values are written to a copy, which replaces the caller's
 * configuration only when every key has passed. The file entry point adds reading and parsing, and
 * puts the file's path before errors in the content.
 */
#include "testhost/overrides.hpp"

#include <string_view>
#include <variant>

#include "util/json_parse.hpp"
#include "util/read_file.hpp"

namespace orlo::testhost {

namespace {

using json = nlohmann::json;
using Member = std::variant<std::string BuildConfig::*, bool BuildConfig::*, std::chrono::milliseconds BuildConfig::*,
                            std::size_t BuildConfig::*, std::vector<std::chrono::milliseconds> BuildConfig::*>;

// One overridable setting. A pointer to member names the member without naming an object, so the
// constant table can be applied to whichever BuildConfig is passed in. The key views a string
// literal made by the macro, which lasts as long as the program.
struct Field {
  std::string_view key;
  Member member;
};

// One line per member of BuildConfig: a new member is overridable once it is listed here.
// clang-format off
#define ORLO_FIELD(name) Field{#name, &BuildConfig::name}
// The macro uses one spelling for both the key and the member, so they cannot drift apart:
// ORLO_FIELD(git_timeout) becomes Field{"git_timeout", &BuildConfig::git_timeout}. A misspelt name
// does not compile, and neither does a member whose type is missing from Member; a new type needs
// an alternative there and an assign overload below.
const Field kFields[] = {
    ORLO_FIELD(maker_domain),
    ORLO_FIELD(service_origin),
    ORLO_FIELD(cdn_origin),
    ORLO_FIELD(update_endpoint),
    ORLO_FIELD(update_pubkey),
    ORLO_FIELD(update_download_idle_timeout),
    ORLO_FIELD(download_min_rate),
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
    ORLO_FIELD(store_save_retry),
    ORLO_FIELD(http_connect_timeout),
    ORLO_FIELD(http_timeout),
    ORLO_FIELD(http_max_body),
    ORLO_FIELD(stream_max_line),
    ORLO_FIELD(stream_max_bytes),
    ORLO_FIELD(stream_max_duration),
    ORLO_FIELD(max_tool_rounds),
    ORLO_FIELD(approval_timeout),
    ORLO_FIELD(early_cancel_window),
    ORLO_FIELD(approval_poll_interval),
    ORLO_FIELD(page_call_max_values),
    ORLO_FIELD(loopback_max_connections),
    ORLO_FIELD(loopback_request_timeout),
    ORLO_FIELD(loopback_transfer_timeout),
    ORLO_FIELD(loopback_event_backlog_messages),
    ORLO_FIELD(loopback_event_backlog_bytes),
    ORLO_FIELD(loopback_event_idle_timeout),
    ORLO_FIELD(loopback_event_resume_window),
    ORLO_FIELD(ollama_origin),
    ORLO_FIELD(ollama_probe_timeout),
    ORLO_FIELD(ollama_cleanup_timeout),
    ORLO_FIELD(ollama_download_idle_timeout),
    ORLO_FIELD(ollama_start_pause),
    ORLO_FIELD(ollama_installer_url),
    ORLO_FIELD(ollama_installer_sha256),
    ORLO_FIELD(anthropic_messages_url),
    ORLO_FIELD(openai_chat_url),
    ORLO_FIELD(tool_command_timeout),
    ORLO_FIELD(tool_command_output_max_bytes),
    ORLO_FIELD(tool_read_file_max_bytes),
    ORLO_FIELD(job_worker_start_delay),
    ORLO_FIELD(job_worker_interval),
    ORLO_FIELD(job_request_timeout),
    ORLO_FIELD(job_report_retry_delay),
    ORLO_FIELD(mcp_response_timeout),
    ORLO_FIELD(mcp_liveness_interval),
    ORLO_FIELD(mcp_endpoint_timeout),
    ORLO_FIELD(mcp_launch_delay),
    ORLO_FIELD(mcp_script_release_base),
    ORLO_FIELD(mcp_script_download_idle_timeout),
    ORLO_FIELD(git_output_limit),
    ORLO_FIELD(git_timeout),
    ORLO_FIELD(quit_deadline),
    ORLO_FIELD(secret_learning_bound),
    ORLO_FIELD(cli_agent_timeout),
    ORLO_FIELD(cli_agent_idle_timeout),
    ORLO_FIELD(model_reply_idle_timeout),
    ORLO_FIELD(ollama_install_idle_timeout),
    ORLO_FIELD(ollama_install_max_duration),
    ORLO_FIELD(apps_root),
    ORLO_FIELD(device_register_timeout),
    ORLO_FIELD(device_deactivate_timeout),
    ORLO_FIELD(feedback_timeout),
    ORLO_FIELD(sync_first_delay),
    ORLO_FIELD(sync_parallel_reads),
    ORLO_FIELD(sync_progress_interval),
    ORLO_FIELD(keepalive_first_delay),
    ORLO_FIELD(keepalive_interval),
    ORLO_FIELD(refresh_retry_wait),
    ORLO_FIELD(refresh_retry_floor),
    ORLO_FIELD(refresh_retry_max),
    ORLO_FIELD(sherpa_onnx_dir),
    ORLO_FIELD(speech_restart_pause),
    ORLO_FIELD(model_download_connect_timeout),
    ORLO_FIELD(model_download_timeout),
    ORLO_FIELD(model_download_idle_timeout),
    ORLO_FIELD(model_download_max_bytes),
    ORLO_FIELD(model_extract_max_bytes),
    ORLO_FIELD(model_extract_max_entries),
    ORLO_FIELD(model_extract_max_depth),
    ORLO_FIELD(elevenlabs_origin),
    ORLO_FIELD(relay_backoff),
    ORLO_FIELD(relay_token_wait),
    ORLO_FIELD(relay_heartbeat_interval),
    ORLO_FIELD(relay_connect_timeout),
    ORLO_FIELD(relay_idle_timeout),
    ORLO_FIELD(relay_max_frame_bytes),
    ORLO_FIELD(relay_stable_after),
    ORLO_FIELD(relay_backoff_jitter_percent),
    ORLO_FIELD(relay_warning_lines),
    ORLO_FIELD(relay_warning_interval),
    ORLO_FIELD(relay_nonce_ledger_max),
    ORLO_FIELD(admin_intelligence_origin),
    ORLO_FIELD(admin_get_timeout),
    ORLO_FIELD(admin_post_timeout),
    ORLO_FIELD(admin_check_timeout),
    ORLO_FIELD(admin_build),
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
  // The type is checked first because get<> throws on a mismatch, while callers here expect a
  // Status.
  if (!v.is_string()) return fail("`" + std::string(key) + "` must be a JSON string");
  cfg.*member = v.get<std::string>();
  return {};
}

Status assign(BuildConfig& cfg, std::string_view key, bool BuildConfig::*member, const json& v) {
  // Only the JSON literals pass: 0, 1 and "true" are refused rather than converted.
  if (!v.is_boolean()) return fail("`" + std::string(key) + "` must be true or false");
  cfg.*member = v.get<bool>();
  return {};
}

Status assign(BuildConfig& cfg, std::string_view key, std::chrono::milliseconds BuildConfig::*member, const json& v) {
  // is_number_integer covers both signed and unsigned storage, so the sign is looked at only for
  // signed values. 250 and 0 pass; -5 is refused as negative and 1.5 because it is stored as a
  // float.
  if (!v.is_number_integer() || (!v.is_number_unsigned() && v.get<std::int64_t>() < 0))
    return fail("`" + std::string(key) + "` must be a whole number of milliseconds");
  cfg.*member = std::chrono::milliseconds(v.get<std::int64_t>());
  return {};
}

Status assign(BuildConfig& cfg, std::string_view key, std::size_t BuildConfig::*member, const json& v) {
  // The JSON parser stores a whole number without a minus sign as unsigned, so 3 passes while -1
  // and 3.0 do not.
  if (!v.is_number_unsigned()) return fail("`" + std::string(key) + "` must be a whole number");
  cfg.*member = v.get<std::size_t>();
  return {};
}

Status assign(BuildConfig& cfg, std::string_view key, std::vector<std::chrono::milliseconds> BuildConfig::*member,
              const json& v) {
  // Built once up front because a value that is no array and a bad item inside one give the same
  // message.
  const std::string error = "`" + std::string(key) + "` must be an array of whole numbers of milliseconds";
  if (!v.is_array()) return fail(error);
  // Items are gathered apart from the member, so [100, "x"] fails without leaving a half-filled
  // list. [100, 250] replaces the whole old list rather than adding to it, and [] is accepted and
  // leaves the list empty.
  std::vector<std::chrono::milliseconds> out;
  for (const auto& item : v) {
    if (!item.is_number_integer() || (!item.is_number_unsigned() && item.get<std::int64_t>() < 0)) return fail(error);
    out.emplace_back(item.get<std::int64_t>());
  }
  cfg.*member = std::move(out);
  return {};
}

}  // namespace

Status apply_overrides(const json& doc, BuildConfig& cfg) {
  if (!doc.is_object()) return fail("the overrides must be a JSON object");
  // All assignments go to this copy. If the third key of an object is bad, the first two have
  // changed only the copy, which is thrown away on return.
  BuildConfig next = cfg;
  for (const auto& [key, value] : doc.items()) {
    const Field* field = nullptr;
    // A plain scan for an exact, case-sensitive match. It does not stop at the match, which makes
    // no difference as long as each key is listed once.
    for (const auto& f : kFields)
      if (f.key == key) field = &f;
    // A misspelt key stops the run of assignments instead of being skipped, so a test cannot go on
    // with a setting it believes it has changed.
    if (!field) return fail("unknown key `" + key + "`");
    // The generic lambda is compiled once for each alternative of Member, and overload resolution
    // then picks the matching assign: a bool member pointer leads to the overload that wants true
    // or false.
    Status s = std::visit([&](auto member) { return assign(next, field->key, member, value); }, field->member);
    if (!s) return s;
  }
  // The only write to the caller's configuration. An empty object also gets here and changes no
  // value.
  cfg = std::move(next);
  return {};
}

Status apply_overrides_file(const std::filesystem::path& file, BuildConfig& cfg) {
  auto text = read_own_file(file, own_file_max::kOverrides);
  if (!text) return fail(text.error());
  auto doc = parse_json(*text);
  // Covers text that does not parse. Valid JSON of the wrong shape, such as [], gets past this and
  // is refused by apply_overrides.
  if (!doc) return fail(file.string() + " is not JSON");
  // The path goes in front of the inner message, as in "test.json: unknown key `foo`".
  if (Status s = apply_overrides(*doc, cfg); !s) return fail(file.string() + ": " + s.error());
  return {};
}

}  // namespace orlo::testhost

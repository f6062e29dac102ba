/*
 * The structs are plain data, and a field table sets the keys and their order in the written text.
 * Plan and PlanStep have no table: plan_to_json builds their value and gets the words for their
 * states from the two status functions. The other records hold their states as plain strings,
 * which are written as they stand, without a check against the listed words. Unset optional
 * members are written as null, so their keys stay in the output.
 */
#pragma once
// Records the back end only writes: background tasks, webhooks and their deliveries, voice
// samples and conversation plans; and the two steps that place an integer member into an
// object being built.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/record_io.hpp"
#include "util/result.hpp"

namespace orlo::records {

// The result and error texts are plain strings and go out as "" when empty, unlike the two
// optional times, which go out as null.
struct BackgroundTask {
  std::string id;
  std::string title;
  std::string description;
  std::string task_type;  // "general", "research", "document", "report" or "site_build"
  std::string prompt;
  std::string status;  // "pending", "running", "completed", "failed" or "cancelled"
  // The type holds 0 to 255, and writing applies no tighter limit. It is written as a number, not
  // as a character.
  std::uint8_t progress = 0;
  std::string progress_label;
  std::string result_text;
  std::string error_message;
  std::string created_at;
  std::optional<std::string> started_at;
  std::optional<std::string> completed_at;
  bool operator==(const BackgroundTask&) const = default;
};

struct Webhook {
  std::string id;
  std::string name;
  std::string direction;  // "incoming" or "outgoing"
  std::string url;
  std::string secret;
  std::vector<std::string> events;
  // The map keeps one value for each name and sorts by name, so headers are written in that order
  // and not in the order they were added.
  std::map<std::string, std::string> headers;
  bool enabled = true;
  std::string created_at;
  std::string updated_at;
  bool operator==(const Webhook&) const = default;
};

struct WebhookDelivery {
  std::string id;
  std::string webhook_id;
  std::string event;
  std::string direction;
  // Writing escapes this text as a string: `{"a":1}` goes out as `"{\"a\":1}"`, so a receiver has
  // to parse it a second time to reach its members.
  std::string payload;  // the JSON text sent or received, handed on as a string
  std::string status;   // "pending", "retrying", "success" or "failed"
  // Unset is written as null, which stays distinct from a code of 0.
  std::optional<std::int32_t> status_code;
  std::optional<std::string> response_body;
  std::int32_t attempts = 0;
  std::string created_at;
  std::optional<std::string> completed_at;
  bool operator==(const WebhookDelivery&) const = default;
};

struct VoiceSample {
  std::string id;
  std::string filename;
  double duration_secs = 0;
  std::string created_at;
  bool operator==(const VoiceSample&) const = default;
};

// A new enumerator needs its own case in plan_status_word, or it is written as "draft".
enum class PlanStatus { Draft, Active, Completed, Paused };
// The same holds for step_status_word, where a state without a case is written as "pending".
enum class StepStatus { Pending, Active, Done, Failed, Skipped };

// Both functions return views of string literals, which stay valid for the whole run of the
// program.
std::string_view plan_status_word(PlanStatus s);
std::string_view step_status_word(StepStatus s);

// A member added here or to Plan reaches the output only once plan_to_json copies it by name.
struct PlanStep {
  std::string id;  // "step-{n}", from 1
  std::string title;
  std::string description;
  StepStatus status = StepStatus::Pending;
  std::optional<std::string> result;
  bool operator==(const PlanStep&) const = default;
};

struct Plan {
  std::string id;  // "plan-{ms since 1970}"
  std::string title;
  std::string goal;
  std::vector<PlanStep> steps;
  PlanStatus status = PlanStatus::Draft;
  std::string created_at;
  bool operator==(const Plan&) const = default;
};

template <>
struct RecordInfo<BackgroundTask> {
  static constexpr std::string_view name = "BackgroundTask";
  // Writing follows this table, not the struct: a member left out here still compiles but does not
  // appear in the text.
  static constexpr auto fields = std::make_tuple(
      field("id", &BackgroundTask::id), field("title", &BackgroundTask::title),
      field("description", &BackgroundTask::description), field("task_type", &BackgroundTask::task_type),
      field("prompt", &BackgroundTask::prompt), field("status", &BackgroundTask::status),
      field("progress", &BackgroundTask::progress), field("progress_label", &BackgroundTask::progress_label),
      field("result_text", &BackgroundTask::result_text), field("error_message", &BackgroundTask::error_message),
      field("created_at", &BackgroundTask::created_at), field("started_at", &BackgroundTask::started_at),
      field("completed_at", &BackgroundTask::completed_at));
};

template <>
struct RecordInfo<Webhook> {
  static constexpr std::string_view name = "Webhook";
  // `events` becomes an array of strings and `headers` a nested object with the header names as
  // keys.
  static constexpr auto fields = std::make_tuple(
      field("id", &Webhook::id), field("name", &Webhook::name), field("direction", &Webhook::direction),
      field("url", &Webhook::url), field("secret", &Webhook::secret), field("events", &Webhook::events),
      field("headers", &Webhook::headers), field("enabled", &Webhook::enabled),
      field("created_at", &Webhook::created_at), field("updated_at", &Webhook::updated_at));
};

template <>
struct RecordInfo<WebhookDelivery> {
  static constexpr std::string_view name = "WebhookDelivery";
  // A new delivery with no answer yet is written with `"status_code":null`, `"response_body":null`
  // and `"attempts":0`.
  static constexpr auto fields = std::make_tuple(
      field("id", &WebhookDelivery::id), field("webhook_id", &WebhookDelivery::webhook_id),
      field("event", &WebhookDelivery::event), field("direction", &WebhookDelivery::direction),
      field("payload", &WebhookDelivery::payload), field("status", &WebhookDelivery::status),
      field("status_code", &WebhookDelivery::status_code), field("response_body", &WebhookDelivery::response_body),
      field("attempts", &WebhookDelivery::attempts), field("created_at", &WebhookDelivery::created_at),
      field("completed_at", &WebhookDelivery::completed_at));
};

template <>
struct RecordInfo<VoiceSample> {
  static constexpr std::string_view name = "VoiceSample";
  static constexpr auto fields =
      std::make_tuple(field("id", &VoiceSample::id), field("filename", &VoiceSample::filename),
                      field("duration_secs", &VoiceSample::duration_secs), field("created_at", &VoiceSample::created_at));
};

std::string serialize_background_task(const BackgroundTask& task);
std::string serialize_webhook(const Webhook& webhook);
std::string serialize_webhook_delivery(const WebhookDelivery& delivery);
// An empty list gives `[]`.
std::string serialize_voice_samples(const std::vector<VoiceSample>& samples);

// The plan as a generic value (keys sorted when written).
Result<json> plan_to_json(const Plan& plan);

// Adds `score` / `progress` to an object under construction; fails only if `object` is not
// an object.
Status json_set_score(json& object, std::int32_t score);
// A `progress` member that is already there is replaced, so repeated calls leave the latest value.
Status json_set_progress(json& object, std::uint8_t progress);

}  // namespace orlo::records

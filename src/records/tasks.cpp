/*
 * Turns task, webhook, voice sample and plan records into JSON. Most go straight through their
 * field tables to text. Plans are assembled by hand into a generic value, because the table writer
 * has no form for enums and their states go out as words. The two setters add one integer to an
 * object that the caller is still building.
 */
#include "records/tasks.hpp"

namespace orlo::records {

std::string_view plan_status_word(PlanStatus s) {
  switch (s) {
    case PlanStatus::Draft: return "draft";
    case PlanStatus::Active: return "active";
    case PlanStatus::Completed: return "completed";
    case PlanStatus::Paused: return "paused";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "draft";
}

std::string_view step_status_word(StepStatus s) {
  switch (s) {
    case StepStatus::Pending: return "pending";
    case StepStatus::Active: return "active";
    case StepStatus::Done: return "done";
    case StepStatus::Failed: return "failed";
    case StepStatus::Skipped: return "skipped";
  }
  return "pending";
}

// Unset optionals keep their key: a task that has not started is written with `"started_at":null`.
std::string serialize_background_task(const BackgroundTask& task) { return write_json(task); }
std::string serialize_webhook(const Webhook& webhook) { return write_json(webhook); }
std::string serialize_webhook_delivery(const WebhookDelivery& delivery) { return write_json(delivery); }
std::string serialize_voice_samples(const std::vector<VoiceSample>& samples) { return write_json(samples); }

// No path here returns an error; the steps keep their order in the array.
Result<json> plan_to_json(const Plan& plan) {
  json out = json::object();
  out["id"] = plan.id;
  out["title"] = plan.title;
  out["goal"] = plan.goal;
  json steps = json::array();
  for (const PlanStep& s : plan.steps) {
    json step = json::object();
    step["id"] = s.id;
    step["title"] = s.title;
    step["description"] = s.description;
    step["status"] = step_status_word(s.status);
    // Both branches are wrapped as json so that they share one type; an unset result becomes null.
    step["result"] = s.result ? json(*s.result) : json(nullptr);
    steps.push_back(std::move(step));
  }
  out["steps"] = std::move(steps);
  out["status"] = plan_status_word(plan.status);
  out["created_at"] = plan.created_at;
  return out;
}

Status json_set_score(json& object, std::int32_t score) {
  // Checked before indexing, since indexing a null value with a key would silently turn it into an
  // object.
  if (!object.is_object()) return fail("invalid type: expected an object to add `score` to");
  object["score"] = static_cast<std::int64_t>(score);
  return {};
}

Status json_set_progress(json& object, std::uint8_t progress) {
  if (!object.is_object()) return fail("invalid type: expected an object to add `progress` to");
  object["progress"] = static_cast<std::uint64_t>(progress);
  return {};
}

}  // namespace orlo::records

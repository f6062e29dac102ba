#pragma once
// The remote job that the web service hands out, read from its pending list and from a job
// claim, and written to the interface.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/record_io.hpp"

namespace orlo::records {

struct ORLOJob {
  std::string id;
  std::string prompt;
  std::string job_type;
  std::string client_slug;
  std::string status;
  std::int32_t priority = 0;
  bool requires_approval = false;
  std::optional<json> plan_json;
  std::optional<json> result_json;
  std::string response_text;
  std::string error_message;
  std::string created_at;
  bool operator==(const ORLOJob&) const = default;
};

template <>
struct RecordInfo<ORLOJob> {
  static constexpr std::string_view name = "ORLOJob";
  static constexpr auto fields = std::make_tuple(
      field("id", &ORLOJob::id), field("prompt", &ORLOJob::prompt), field("job_type", &ORLOJob::job_type),
      field("client_slug", &ORLOJob::client_slug), field("status", &ORLOJob::status),
      field("priority", &ORLOJob::priority), field("requires_approval", &ORLOJob::requires_approval),
      field("plan_json", &ORLOJob::plan_json), field("result_json", &ORLOJob::result_json),
      field("response_text", &ORLOJob::response_text), field("error_message", &ORLOJob::error_message),
      field("created_at", &ORLOJob::created_at));
};

Result<ORLOJob> deserialize_orlo_job(const json& value);
// A job read from text (errors carry the position).
Result<ORLOJob> deserialize_orlo_job_text(std::string_view text);

std::string serialize_orlo_job(const ORLOJob& job);
std::string serialize_orlo_jobs(const std::vector<ORLOJob>& jobs);

}  // namespace orlo::records

/*
 * Reads a job from a parsed JSON value or from text, and writes one job or a list of them as JSON
 * text.
 */
#include "records/jobs.hpp"

namespace orlo::records {

Result<ORLOJob> deserialize_orlo_job(const json& value) { return read_value<ORLOJob>(value); }
Result<ORLOJob> deserialize_orlo_job_text(std::string_view text) { return read_json<ORLOJob>(text); }

std::string serialize_orlo_job(const ORLOJob& job) { return write_json(job); }
std::string serialize_orlo_jobs(const std::vector<ORLOJob>& jobs) { return write_json(jobs); }

}  // namespace orlo::records

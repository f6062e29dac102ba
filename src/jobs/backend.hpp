#pragma once
// The web service's job queue: claiming the next job, reporting a job's status, listing the
// pending jobs and cancelling one. Every request carries the bearer access token and the
// desktop client header, never refreshes the token, and is bounded by the job request
// time-out.
#include <optional>
#include <string>
#include <vector>

#include "records/jobs.hpp"
#include "util/http.hpp"
#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::jobs {

// The address of `path` under the backend base URL (https, or http on this machine only).
Result<std::string> job_url(shell::App& app, std::string_view path);
// "/api/orlo/jobs/{id}/status/" with the id as one escaped path segment.
std::string status_path(std::string_view job_id);

// Sends one job request; an error only when no answer came.
Result<http::Response> job_request(const std::string& method, const std::string& url, const std::string& token,
                                   std::optional<nlohmann::json> body);

// The `job` of a claim answer: none when the member is missing or null; an error when the
// answer is not such an object (a repeated `job` member included).
Result<std::optional<records::ORLOJob>> read_claim(std::string_view body);

}  // namespace orlo::jobs

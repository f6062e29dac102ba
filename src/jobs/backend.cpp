/*
 * Builds the addresses and requests, and reads the claim answers, for the job worker and the job
 * commands. A caller makes a URL with job_url, passes it with a token to job_request, and must
 * check the response status itself, since a refusal still counts as a response.
 */
#include "jobs/backend.hpp"

#include "account/backend_client.hpp"
#include "util/build_config.hpp"
#include "util/peer_json_bounds.hpp"
#include "util/url.hpp"

namespace orlo::jobs {

namespace {

struct ClaimResponse {
  std::optional<records::ORLOJob> job;
};

}  // namespace

}  // namespace orlo::jobs

namespace orlo::records {
// Stands in the records namespace, as a specialization must, and ahead of read_claim, whose
// read_json call needs these fields.
template <>
struct RecordInfo<jobs::ClaimResponse> {
  static constexpr std::string_view name = "ClaimResponse";
  static constexpr auto fields = std::make_tuple(field("job", &jobs::ClaimResponse::job));
};
}  // namespace orlo::records

namespace orlo::jobs {

Result<std::string> job_url(shell::App& app, std::string_view path) { return account::backend_address(app, path); }

std::string status_path(std::string_view job_id) { return "/api/orlo/jobs/" + escape_component(job_id) + "/status/"; }

Result<http::Response> job_request(const std::string& method, const std::string& url, const std::string& token,
                                   std::optional<nlohmann::json> body) {
  account::BackendRequest req;
  req.method = method;
  req.url = url;
  req.bearer = token;
  req.client_type = true;
  req.body = std::move(body);
  req.timeout = build_config().job_request_timeout;
  return account::send_backend(req);
}

Result<std::optional<records::ORLOJob>> read_claim(std::string_view body) {
  // An unreadable answer leaves here as an error, while an absent job goes on as an empty
  // optional, so callers test both.
  ORLO_TRY(ClaimResponse claim, records::read_json<ClaimResponse>(body, peer_json::kWebService));
  return std::move(claim.job);
}

}  // namespace orlo::jobs

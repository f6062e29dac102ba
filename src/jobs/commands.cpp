/*
 * Answers two commands along one path: take the token, build the URL, send, then tell a request
 * that got no answer from one the service refused. A step that fails ends the command with its
 * error text, so nothing is sent without a token.
 */
#include "jobs/commands.hpp"

#include "account/backend_client.hpp"
#include "db/keystore.hpp"
#include "dispatch/args.hpp"
#include "jobs/backend.hpp"
#include "records/jobs.hpp"
#include "util/log.hpp"
#include "util/peer_json_bounds.hpp"
#include "util/utf8.hpp"

namespace orlo::jobs {

namespace {

// Read from the keystore at each call, so a command uses the token stored at that moment.
Result<std::string> token() {
  auto t = db::keystore_get("auth.access_token");
  if (!t) return fail("Not authenticated");
  return std::move(*t);
}

// Closes a parenthesis the caller opened: the text put before it must end in "(", as "Failed to
// cancel job (" does.
std::string refusal(const http::Response& resp) {
  return account::status_text(resp.status) + "): " + utf8::excerpt(resp.body, utf8::kPeerTextChars);
}

}  // namespace

Result<core::Answer> cmd_get_pending_jobs(shell::Invocation& inv) {
  ORLO_TRY(std::string bearer, token());
  ORLO_TRY(std::string url, job_url(*inv.app, "/api/orlo/jobs/?status=pending"));
  auto resp = job_request("GET", url, bearer, std::nullopt);
  if (!resp) return fail("Request failed: " + resp.error());
  if (!resp->success()) return fail("Failed to fetch jobs (" + refusal(*resp));
  auto jobs = records::read_json<std::vector<records::ORLOJob>>(resp->body, peer_json::kWebService);
  if (!jobs) {
    // The reader's words ("invalid type: integer `0`, expected struct …") are for the log.
    logger("jobs")->warn("[jobs] The job list could not be read: {}", jobs.error());
    return fail("Failed to read the jobs: the service's answer could not be read (the log has the detail)");
  }
  // Written anew from the parsed records, so the service's raw text is not passed on.
  return core::Answer::Text{records::serialize_orlo_jobs(*jobs)};
}

Result<core::Answer> cmd_cancel_job(shell::Invocation& inv) {
  // Read before the token, so a bad argument is reported even when signed out.
  ORLO_TRY(auto job_id, core::arg<std::string>(inv, "jobId"));
  ORLO_TRY(std::string bearer, token());
  ORLO_TRY(std::string url, job_url(*inv.app, status_path(job_id)));
  auto resp = job_request("PATCH", url, bearer, nlohmann::json{{"status", "cancelled"}});
  if (!resp) return fail("Request failed: " + resp.error());
  if (!resp->success()) return fail("Failed to cancel job (" + refusal(*resp));
  logger("jobs")->info("[jobs] Job {} cancelled", job_id);
  return nlohmann::json(nullptr);
}

}  // namespace orlo::jobs

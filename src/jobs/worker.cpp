#include "jobs/worker.hpp"

#include <boost/asio/steady_timer.hpp>
#include <exception>

#include "account/backend_client.hpp"
#include "chat/tool_catalogue.hpp"
#include "cloud/turn.hpp"
#include "db/keystore.hpp"
#include "db/settings.hpp"
#include "jobs/backend.hpp"
#include "shell/app.hpp"
#include "util/build_config.hpp"
#include "util/lifetime.hpp"
#include "util/log.hpp"

namespace orlo::jobs {

namespace {

using json = nlohmann::json;
using std::chrono::milliseconds;

constexpr const char* kAccessTokenEntry = "auth.access_token";

std::string access_token() { return db::keystore_get(kAccessTokenEntry).value_or(""); }

// The first `count` characters of a UTF-8 text (never a cut inside one).
std::string first_chars(const std::string& text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < count; ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

std::string system_prompt(const records::ORLOJob& job) {
  return "You are ORLO (Vantel Digital Intelligence). This is a remote job submitted from the user's mobile device. "
         "Execute the following task. Be concise in your response as it will be displayed on a mobile screen. Job "
         "type: " +
         job.job_type + ". Client context: " + (job.client_slug.empty() ? std::string("none") : job.client_slug) + ".";
}

// Sends a final report until the service accepts it, a bounded number of times. Whether it
// was accepted, with the last refusal.
Result<void> report(const std::string& url, const std::string& token, const json& body) {
  const auto& cfg = build_config();
  std::string last;
  for (int attempt = 1; attempt <= cfg.job_report_attempts; ++attempt) {
    if (attempt > 1 && !lifetime::pause_unless_quitting(cfg.job_report_retry_delay)) break;
    auto resp = job_request("PATCH", url, token, body);
    if (resp && resp->success()) return {};
    last = resp ? account::status_text(resp->status) : resp.error();
  }
  return fail(last);
}

// The model run of one job: its final text or the error text.
Result<std::string> run_job(shell::App& app, const records::ORLOJob& job) {
  const std::string provider_id = cloud::background_cloud_provider(app);
  std::string key = cloud::get_cloud_api_key(provider_id).value_or("");
  if (key.empty()) return fail("No cloud API key configured on this device");
  cloud::CloudTurn turn;
  turn.provider = cloud::resolve_cloud_provider(app, provider_id);
  turn.api_key = std::move(key);
  turn.conversation = {{"system", system_prompt(job), {}}, {"user", job.prompt, {}}};
  turn.offered = chat::collect_available_tools(app);
  turn.conversation_id = "remote-job-" + job.id;
  // Nobody may be watching this desktop: a job that asks for approval gets every tool call
  // put to the user, and an unanswered question times out as a refusal.
  turn.approve_every_tool = job.requires_approval;
  return cloud::cloud_chat_stream(app, std::move(turn));
}

void finish_failed(shell::App& app, const records::ORLOJob& job, const std::string& url, const std::string& token,
                   const std::string& error) {
  if (auto r = report(url, token, json{{"status", "failed"}, {"error_message", error}}); !r)
    logger("jobs")->warn("[jobs] Job {} failure could not be reported: {}", job.id, r.error());
  app.emit("orlo-job-failed", json{{"id", job.id}, {"error_message", error}});
  logger("jobs")->warn("[jobs] Job {} failed: {}", job.id, error);
}

void schedule(std::weak_ptr<shell::App> weak, milliseconds delay, bool first) {
  auto timer = std::make_shared<boost::asio::steady_timer>(shell::shared_runtime().io(), delay);
  timer->async_wait([weak, timer, first](const boost::system::error_code& ec) {
    if (ec || !weak.lock()) return;  // the application is gone: the worker ends with it
    if (first) {
      logger("jobs")->info("[jobs] Job worker started");
      schedule(weak, build_config().job_worker_interval, false);
      return;
    }
    // A job's turn may wait minutes on approvals and its report retries pause: the cycle runs
    // on a thread of its own, and the next one is set once it has ended.
    auto started = lifetime::start_thread("job-cycle", [weak] {
      if (auto app = weak.lock()) {
        try {
          run_job_cycle(*app);
        } catch (const std::exception& e) {
          logger("jobs")->error("[jobs] Job cycle failed: {}", e.what());
        }
      }
      schedule(weak, build_config().job_worker_interval, false);
    });
    if (!started && !lifetime::quitting()) {
      logger("jobs")->warn("[jobs] Job cycle not started: {}", started.error());
      schedule(weak, build_config().job_worker_interval, false);
    }
  });
}

}  // namespace

void start_job_worker(shell::App& app) { schedule(app.handle(), build_config().job_worker_start_delay, true); }

void run_job_cycle(shell::App& app) {
  auto log = logger("jobs");
  std::string token = access_token();
  if (token.empty()) return;
  auto claim_url = job_url(app, "/api/orlo/jobs/claim/");
  if (!claim_url) {
    log->debug("[jobs] Claim request failed: {}", claim_url.error());
    return;
  }
  auto claimed = job_request("POST", *claim_url, token, json{{"device_id", db::get_or_create_device_id(app)}});
  if (!claimed) {
    log->debug("[jobs] Claim request failed: {}", claimed.error());
    return;
  }
  if (!claimed->success()) {
    if (claimed->status != 404) log->debug("[jobs] Claim returned {}", account::status_text(claimed->status));
    return;
  }
  auto read = read_claim(claimed->body);
  if (!read || !*read) return;
  const records::ORLOJob job = std::move(**read);

  log->info("[jobs] Claimed job {}: {}", job.id, first_chars(job.prompt, 50));
  app.emit("orlo-job-received", json{{"id", job.id},
                                     {"prompt", job.prompt},
                                     {"job_type", job.job_type},
                                     {"requires_approval", job.requires_approval},
                                     {"client_slug", job.client_slug},
                                     {"created_at", job.created_at}});
  auto url = job_url(app, status_path(job.id));
  if (!url) return;

  // A job this desktop took but cannot run is handed back as failed, never left claimed.
  std::string now_token = access_token();
  if (now_token.empty()) {
    finish_failed(app, job, *url, token, "Signed out on this device before the job could run");
    return;
  }
  token = std::move(now_token);
  (void)job_request("PATCH", *url, token, json{{"status", "executing"}});

  auto outcome = run_job(app, job);

  now_token = access_token();
  if (now_token.empty()) {
    log->warn("[jobs] Lost auth token during job execution");
    finish_failed(app, job, *url, token, "Signed out on this device during the job");
    return;
  }
  token = std::move(now_token);
  if (!outcome) {
    finish_failed(app, job, *url, token, outcome.error());
    return;
  }
  if (auto r = report(*url, token, json{{"status", "completed"}, {"response_text", *outcome}}); !r) {
    // The phone would never learn the answer: the job counts as failed here.
    app.emit("orlo-job-failed", json{{"id", job.id}, {"error_message", "The service did not accept the result: " + r.error()}});
    log->warn("[jobs] Job {} failed: the service did not accept the result: {}", job.id, r.error());
    return;
  }
  app.emit("orlo-job-completed", json{{"id", job.id}, {"response_text", *outcome}});
  log->info("[jobs] Job {} completed", job.id);
}

}  // namespace orlo::jobs

/*
 * Runs the remote job worker against a fake job service and a fake model provider, and checks both
 * the requests it sends and the events it raises. A cycle claims a job, reports it as executing,
 * runs its prompt as a chat turn, and reports the outcome. Most tests call `run_job_cycle`
 * directly for a single pass; one starts the real worker to cover its thread and its hold on the
 * application. The last test covers the commands that list and cancel pending jobs. The fixture
 * supplies the token, API key and settings, and tests delete one of them to reach the refusals.
 */
#include <gtest/gtest.h>

#include <thread>

#include "../chat/chat_test_app.hpp"
#include "../cloud/fake_provider.hpp"
#include "chat/approvals.hpp"
#include "core/dispatch.hpp"
#include "db/keystore.hpp"
#include "db/settings.hpp"
#include "jobs/worker.hpp"
#include "support/fake_service.hpp"
#include "support/invoke.hpp"

namespace orlo::jobs {
namespace {

using json = nlohmann::json;
using testing::data_line;
using testing::HttpResponse;
using testing::sse_pieces;

// A pending job as the service would send it. The prompt holds a non-ASCII letter, so its encoding
// is checked on the way to the received event.
json job(const std::string& id, bool requires_approval = false) {
  return {{"id", id}, {"prompt", "Summarise é-commerce leads for today please"}, {"job_type", "report"}, {"client_slug", ""},
          {"status", "pending"}, {"priority", 1}, {"requires_approval", requires_approval}, {"plan_json", nullptr},
          {"result_json", nullptr}, {"response_text", ""}, {"error_message", ""}, {"created_at", "2025-01-01T00:00:00Z"}};
}
std::string openai_text(const std::string& t) { return data_line({{"choices", {{{"index", 0}, {"delta", {{"content", t}}}}}}}); }
// A streamed chunk in which the model asks for one tool with empty arguments.
std::string openai_call(const std::string& name) {
  return data_line({{"choices", {{{"index", 0}, {"delta", {{"tool_calls", {{{"index", 0}, {"id", "c1"}, {"function", {{"name", name}, {"arguments", "{}"}}}}}}}}}}}});
}

class JobWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the keys are stored, so that they go to memory and not to the machine's own
    // keystore.
    db::keystore_force_backend(db::KeystoreBackend::Memory);
    ASSERT_TRUE(db::keystore_set("auth.access_token", "tok-1"));
    ASSERT_TRUE(db::keystore_set("cloud.openai.api_key", "sk-1"));
    // The stored address ends in a slash while the expected targets start with a single one, so
    // joining them must not double it.
    ASSERT_TRUE(db::set_setting(*t.app, "api_base_url", service.origin() + "/"));
    ASSERT_TRUE(db::set_setting(*t.app, "cloud_provider", "openai"));
    build_config().job_report_retry_delay = std::chrono::milliseconds(10);
    // No test here answers an approval request, so this short limit is what ends the wait.
    build_config().approval_timeout = std::chrono::milliseconds(200);
  }
  void TearDown() override {
    // The keys are deleted while the memory backend is still forced, so the deletes can't touch
    // another keystore.
    for (const char* k : {"auth.access_token", "cloud.openai.api_key"}) db::keystore_delete(k);
    db::keystore_force_backend(std::nullopt);
  }
  // Gives the request bodies in the order the service received them, so tests can compare the
  // sequence of status reports.
  std::vector<json> bodies(const std::string& method, const std::string& target) {
    std::vector<json> out;
    for (auto& r : service.requests_to(method, target)) out.push_back(json::parse(r.body));
    return out;
  }
  // Sends a command through the real dispatcher and waits for its reply. The first part tells
  // whether it succeeded; the second is the result, or the error text on failure.
  std::pair<bool, json> call(const std::string& command, json args = json::object()) {
    auto rec = std::make_shared<testing::RecordedReply>();
    auto inv = testing::make_invocation(command, std::move(args), rec, t.app);
    EXPECT_TRUE(core::invoke_handler(inv));
    EXPECT_TRUE(rec->wait());
    return {*rec->ok, rec->value};
  }

  testing::ChatTestApp t;
  testing::FakeService service;
  testing::FakeProvider provider;
};

TEST_F(JobWorker, AClaimedJobRunsAndIsReportedOnce) {
  // The slash in the id must be sent as %2F, or it would split the status path into another
  // segment.
  service.on_json("POST", "/api/orlo/jobs/claim/", {{"job", job("job/1")}});
  service.on_json("PATCH", "/api/orlo/jobs/job%2F1/status/", json::object());
  // The answer arrives in two pieces, which must be joined into "Three leads." for the report and
  // the event.
  provider.answer({[](auto&) { return sse_pieces({openai_text("Three "), openai_text("leads."), "data: [DONE]\n\n"}); }});
  run_job_cycle(*t.app);

  auto claim = service.requests_to("POST", "/api/orlo/jobs/claim/");
  ASSERT_EQ(claim.size(), 1u);
  EXPECT_EQ(claim[0].headers["authorization"], "Bearer tok-1");
  EXPECT_EQ(claim[0].headers["x-client-type"], "orlo-desktop");
  EXPECT_TRUE(json::parse(claim[0].body)["device_id"].is_string());
  // Comparing the whole list also proves that there were exactly two reports, and that "executing"
  // came first.
  EXPECT_EQ(bodies("PATCH", "/api/orlo/jobs/job%2F1/status/"),
            (std::vector<json>{{{"status", "executing"}}, {{"status", "completed"}, {"response_text", "Three leads."}}}));
  // The event carries only part of the job; status, priority and the result fields are left out.
  EXPECT_EQ(t.events->named("orlo-job-received")[0],
            (json{{"id", "job/1"}, {"prompt", "Summarise é-commerce leads for today please"}, {"job_type", "report"},
                  {"requires_approval", false}, {"client_slug", ""}, {"created_at", "2025-01-01T00:00:00Z"}}));
  EXPECT_EQ(t.events->named("orlo-job-completed"), (std::vector<json>{{{"id", "job/1"}, {"response_text", "Three leads."}}}));
  // The conversation id uses the raw job id, slash included; only the URL is encoded.
  EXPECT_EQ(t.events->named("chat-stream")[0]["conversation_id"], "remote-job-job/1");
  const std::string system = provider.body(0)["messages"][0]["content"];
  // The job's empty client slug must appear as "none" in the system prompt.
  EXPECT_NE(system.find("Job type: report. Client context: none."), std::string::npos) << system;
}

TEST_F(JobWorker, ResultsTheServiceRefusesAndRunsThatFailAreReportedAsFailures) {
  service.on_json("POST", "/api/orlo/jobs/claim/", {{"job", job("j2")}});
  // The first answer accepts the "executing" report, and the 500 then meets the report of the
  // result.
  service.on("PATCH", "/api/orlo/jobs/j2/status/", {HttpResponse{.status = 200, .body = "{}"}, HttpResponse{.status = 500, .body = "down"}});
  provider.answer({[](auto&) { return sse_pieces({openai_text("ok"), "data: [DONE]\n\n"}); }});
  run_job_cycle(*t.app);
  // One accepted "executing" report plus each try at the result: with three attempts that would
  // make four requests.
  EXPECT_EQ(service.requests_to("PATCH", "/api/orlo/jobs/j2/status/").size(), 1u + build_config().job_report_attempts);
  EXPECT_EQ(t.events->count("orlo-job-completed"), 0u) << "completed only once the service took the result";
  ASSERT_EQ(t.events->count("orlo-job-failed"), 1u);

  // The claim answer still stands, so the next cycle gets j2 again, now without a key. The status
  // path is set to succeed, so that the failure report gets through.
  db::keystore_delete("cloud.openai.api_key");
  service.on_json("PATCH", "/api/orlo/jobs/j2/status/", json::object());
  run_job_cycle(*t.app);
  auto last = bodies("PATCH", "/api/orlo/jobs/j2/status/").back();
  EXPECT_EQ(last, (json{{"status", "failed"}, {"error_message", "No cloud API key configured on this device"}}));
  EXPECT_EQ(t.events->named("orlo-job-failed").back()["error_message"], "No cloud API key configured on this device");
}

TEST_F(JobWorker, AJobThatAsksForApprovalPutsEveryToolToTheUser) {
  // Only the first claim gives a job. The 404 after it keeps the repeating worker from running j3
  // again, which the count of one completion at the end relies on.
  service.on("POST", "/api/orlo/jobs/claim/",
             {HttpResponse{.status = 200, .body = json{{"job", job("j3", true)}}.dump()}, HttpResponse{.status = 404}});
  service.on_json("PATCH", "/api/orlo/jobs/j3/status/", json::object());
  // The first model answer asks for a tool; the second follows once the outcome of that request
  // has been sent back.
  provider.answer({[](auto&) { return sse_pieces({openai_call("orlo_list_directory"), "data: [DONE]\n\n"}); },
                   [](auto&) { return sse_pieces({openai_text("done"), "data: [DONE]\n\n"}); }});
  // The worker itself, as the program starts it.
  build_config().job_worker_start_delay = std::chrono::milliseconds(0);
  // No start delay and a 10 ms interval let the worker claim at once and poll again during the
  // test.
  build_config().job_worker_interval = std::chrono::milliseconds(10);
  start_job_worker(*t.app);
  ASSERT_TRUE(t.events->wait_for("orlo-job-completed", 1, std::chrono::seconds(10)));
  EXPECT_EQ(t.events->count_on_workers("approval-requested"), 0u) << "the job's turn waited on a shared worker";
  auto asked = t.events->named("approval-requested");
  ASSERT_EQ(asked.size(), 1u) << "even a reading tool waits when the job asks for approval";
  EXPECT_EQ(asked[0]["conversation_id"], "remote-job-j3");
  // The second request to the model ends with the tool's outcome. The approval timed out after 200
  // ms, so the model is told of a rejection and the job still completes.
  EXPECT_EQ(provider.body(1)["messages"].back()["content"],
            "Action was rejected or timed out. The user chose not to execute this action.");
  EXPECT_EQ(t.events->count("orlo-job-completed"), 1u);
  // Comes last because it gives up the application, which the checks above still use.
  EXPECT_TRUE(testing::release_app(t.app)) << "the worker still holds the application";
}

TEST_F(JobWorker, NothingIsClaimedOrStartedWithoutATokenOrAJob) {
  // Without a token the cycle must end before any request, the claim included.
  db::keystore_delete("auth.access_token");
  run_job_cycle(*t.app);
  EXPECT_EQ(service.requests().size(), 0u);
  ASSERT_TRUE(db::keystore_set("auth.access_token", "tok-1"));
  // Each answer means that no job is waiting, whether by status, by a null or missing field, or by
  // a repeated key.
  for (HttpResponse answer : {HttpResponse{.status = 404, .body = ""}, HttpResponse{.status = 204, .body = ""},
                              HttpResponse{.status = 200, .body = R"({"job":null})"}, HttpResponse{.status = 200, .body = "{}"},
                              HttpResponse{.status = 200, .body = R"({"job":null,"job":null})"}}) {
    service.on("POST", "/api/orlo/jobs/claim/", {answer});
    run_job_cycle(*t.app);
  }
  // One claim for each of the five answers and nothing more, so no status was reported for a job
  // that doesn't exist.
  EXPECT_EQ(service.requests().size(), 5u);
  EXPECT_EQ(t.events->count("orlo-job-received"), 0u);
}

TEST_F(JobWorker, PendingJobsAreListedAndCancelled) {
  service.on_json("GET", "/api/orlo/jobs/?status=pending", json::array({job("a"), job("b")}));
  auto listed = call("get_pending_jobs");
  ASSERT_TRUE(listed.first) << listed.second;
  ASSERT_EQ(listed.second.size(), 2u);
  EXPECT_EQ(listed.second[1]["id"], "b");
  // An object in place of the expected array must give a general error, with the detail kept for
  // the log.
  service.on_json("GET", "/api/orlo/jobs/?status=pending", {{"results", json::array()}});
  EXPECT_EQ(call("get_pending_jobs").second,
            "Failed to read the jobs: the service's answer could not be read (the log has the detail)");

  service.on("PATCH", "/api/orlo/jobs/a%2Fb/status/", {HttpResponse{.status = 403, .body = "nope", .content_type = "text/plain"}});
  // The message joins the status code, its reason and the service's own text, so a refusal can be
  // understood by the user.
  EXPECT_EQ(call("cancel_job", {{"jobId", "a/b"}}), (std::pair<bool, json>{false, "Failed to cancel job (403 Forbidden): nope"}));
  service.on_json("PATCH", "/api/orlo/jobs/a/status/", json::object());
  EXPECT_EQ(call("cancel_job", {{"jobId", "a"}}), (std::pair<bool, json>{true, nullptr}));
  EXPECT_EQ(bodies("PATCH", "/api/orlo/jobs/a/status/").back(), (json{{"status", "cancelled"}}));

  db::keystore_delete("auth.access_token");
  // Counted before the calls so that the last check shows both commands were refused without
  // contacting the service.
  const std::size_t before = service.requests().size();
  EXPECT_EQ(call("get_pending_jobs"), (std::pair<bool, json>{false, "Not authenticated"}));
  EXPECT_EQ(call("cancel_job", {{"jobId", "a"}}), (std::pair<bool, json>{false, "Not authenticated"}));
  EXPECT_EQ(service.requests().size(), before);
}

}  // namespace
}  // namespace orlo::jobs

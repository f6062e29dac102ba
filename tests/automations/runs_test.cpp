// Running automations: the run record and its events, each kind of action against a real local
// peer (the fake web service, an HTTP receiver, a node MCP server, the local-model fake, a
// recording notification daemon), one run of an automation at a time.
#include <filesystem>
#include <fstream>
#include <regex>

#include "automations/automation_fixture.hpp"
#include "chat/approval_gate.hpp"
#include "chat/approval_state.hpp"
#include "chat/planner_state.hpp"
#include "db/settings.hpp"
#include "local_llm/fake_ollama.hpp"
#include "mcp/mcp_fixture.hpp"
#include "mcp/start.hpp"
#include "support/http_server.hpp"
#include "support/notification_daemon.hpp"
#include "util/utf8.hpp"

namespace orlo::testing {
namespace {

using AutomationRuns = AutomationTest;

// Each test stores an automation, runs it with run_automation and compares the answer with what
// the peer received and, in some tests, with the stored history and the events. Peers start before
// the automation is created, because a webhook's address is part of its action. The fixture's run
// waits for the answer; a test that must act during a run uses invoke_handler with a RecordedReply
// and waits for an event instead. Runs that need approval end only after the test answers the
// question or it times out.
TEST_F(AutomationRuns, RunStopsAtTheFirstFailingActionAndIsRecorded) {
  // This receiver serves the first and third actions, so its request count tells whether the run
  // went on past the failure.
  HttpServer ok_receiver([](const HttpRequest&) { return HttpResponse{204, ""}; });
  HttpServer failing([](const HttpRequest&) { return HttpResponse{500, "oops", "text/plain"}; });
  const std::string id = create({{"name", "Chain"},
                                 {"trigger", schedule("1", "hours")},
                                 {"actions",
                                  {webhook_action(ok_receiver.origin() + "/a"), webhook_action(failing.origin() + "/b"),
                                   webhook_action(ok_receiver.origin() + "/c")}}});
  call("toggle_automation", {{"id", id}});  // a disabled automation runs when asked to

  auto result = run(id);
  const std::string run_id = result["run_id"];
  const std::string fail_text = "Webhook " + failing.origin() + "/b returned 500 Internal Server Error: oops";
  // The run's error repeats the failing action's text, and the list ends at index 1: an action
  // that was not reached has no entry. A 204 counts as success.
  EXPECT_EQ(result, json({{"run_id", run_id},
                          {"status", "failed"},
                          {"error", fail_text},
                          {"actions",
                           {{{"action_index", 0},
                             {"action_type", "webhook"},
                             {"status", "success"},
                             {"result", "Webhook " + ok_receiver.origin() + "/a returned 204 No Content"}},
                            {{"action_index", 1}, {"action_type", "webhook"}, {"status", "error"}, {"error", fail_text}}}}}));
  EXPECT_EQ(ok_receiver.requests().size(), 1u) << "the third action never ran";

  auto runs = call("get_automation_runs", {{"automationId", id}}).second;
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["status"], "failed");
  EXPECT_EQ(runs[0]["error"], fail_text);
  // The history keeps the outcomes as JSON text inside a string, hence the second parse; they
  // equal the actions of the answer.
  EXPECT_EQ(json::parse(runs[0]["result_json"].get<std::string>()), result["actions"]);
  // Both times in one form (RFC 3339, UTC), so the run's length is their difference.
  const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00)");
  const std::string started = runs[0]["started_at"], completed = runs[0]["completed_at"];
  EXPECT_TRUE(std::regex_match(started, rfc3339)) << started;
  EXPECT_TRUE(std::regex_match(completed, rfc3339)) << completed;
  // The first 19 characters run from the year to the seconds. They have a fixed width, so
  // comparing them as text compares the times, while the optional fraction after them may vary in
  // length. Equal values are allowed because a run may end within the second it began.
  EXPECT_LE(started.substr(0, 19), completed.substr(0, 19));
  auto a = stored(id);
  // A failed run counts too: run_count rises and last_run is set.
  EXPECT_EQ(a["run_count"], 1);
  EXPECT_NE(a["last_run"], nullptr);

  // Exactly two events belong to a run, one at its start and one at its end, and the last carries
  // the same result that the command answers.
  EXPECT_EQ(events_->named("automation-run"),
            (std::vector<json>{{{"automation_id", id}, {"run_id", run_id}, {"status", "running"}},
                               {{"automation_id", id}, {"run_id", run_id}, {"status", "failed"}, {"result", result}}}));

  auto [good, error] = call("run_automation", {{"id", "missing"}});
  EXPECT_FALSE(good);
  EXPECT_EQ(error, "Automation not found: Query returned no rows");
}

// A receiver's error body is quoted in part only: a run, its answer and its stored row stay
// small whatever the receiver sends back.
TEST_F(AutomationRuns, AWebhooksErrorBodyIsQuotedAsAShortExcerpt) {
  // The body is 4 MiB of one-byte characters, so character and byte counts agree in the excerpt.
  HttpServer failing([](const HttpRequest&) { return HttpResponse{500, std::string(4u << 20, 'e'), "text/plain"}; });
  const std::string id = create({{"name", "Big error"}, {"trigger", schedule("1", "hours")},
                                 {"actions", {webhook_action(failing.origin() + "/b")}}});
  auto result = run(id);
  const std::string error = result["error"];
  EXPECT_TRUE(error.starts_with("Webhook " + failing.origin() + "/b returned 500 Internal Server Error: eee")) << error.substr(0, 80);
  // Twice the constant leaves room for the address and status that stand before the excerpt.
  EXPECT_LE(error.size(), 2 * orlo::utf8::kPeerTextChars);
  auto runs = call("get_automation_runs", {{"automationId", id}}).second;
  ASSERT_EQ(runs.size(), 1u);
  // The stored row holds the error twice, in its error field and within result_json, so its bound
  // is wider than that of the single text.
  EXPECT_LE(runs[0].dump().size(), 8 * orlo::utf8::kPeerTextChars);
}

TEST_F(AutomationRuns, OneRunOfAnAutomationAtATimeAndLastRunStampedFirst) {
  // Atomic because the receiver's handler writes it while the test's own thread reads it. The -1
  // would remain if no request arrived.
  std::atomic<int> seen_last_run{-1};
  HttpServer slow([&](const HttpRequest&) {
    // Counted while the webhook is being answered: 1 means that the only automation already had
    // last_run set when its action ran.
    seen_last_run = count("automations", "last_run IS NOT NULL");
    HttpResponse r{200, "{}"};
    // The delay holds the run open for the second call, yet stays well under the fixture's action
    // timeout of 3000 ms.
    r.delay = std::chrono::milliseconds(400);
    return r;
  });
  const std::string id = create({{"trigger", schedule("1", "hours")}, {"actions", {webhook_action(slow.origin())}}});
  // A plain call would return only after the run had ended, so the first run is started with
  // invoke_handler and its reply collected later.
  auto rec = std::make_shared<RecordedReply>();
  auto inv = make_invocation("run_automation", {{"id", id}}, rec, app_);
  core::invoke_handler(inv);
  // The run's first event shows that it has begun, so the next call meets it in progress.
  ASSERT_TRUE(events_->wait_for("automation-run", 1));
  auto [good, error] = call("run_automation", {{"id", id}});
  EXPECT_FALSE(good);
  EXPECT_EQ(error, "Automation is already running: ");
  ASSERT_TRUE(rec->wait());
  EXPECT_TRUE(*rec->ok);
  // Checked before the next run starts, because last_run would by then be left over from this one
  // and the count would be 1 in either case.
  EXPECT_EQ(seen_last_run.load(), 1) << "stamped before the actions ran";
  EXPECT_TRUE(call("run_automation", {{"id", id}}).first) << "free again once the run ended";
  // Two rows for three attempts: the refused one leaves no trace in the history.
  EXPECT_EQ(runs_of(id), 2);
}

TEST_F(AutomationRuns, WebhookActionRequests) {
  HttpServer receiver([](const HttpRequest&) { return HttpResponse{200, "{}"}; });
  struct Case {
    std::string name;
    json config;
    std::string method, body;
  };
  // Methods match exactly, so only GET and PUT are taken as given, and "get" and DELETE fall back
  // to POST. The body must be a text holding JSON and is written out again in compact form, as the
  // PUT case shows. A text that is not JSON, or an object in place of a text, is sent as {}, and a
  // GET sends nothing.
  const std::vector<Case> cases = {
      {"default", json::object(), "POST", "{}"},
      {"GET", {{"method", "GET"}}, "GET", ""},
      {"get in lower case", {{"method", "get"}}, "POST", "{}"},
      {"PUT", {{"method", "PUT"}, {"body", "{ \"a\" :\n 1 }"}}, "PUT", R"({"a":1})"},
      {"DELETE", {{"method", "DELETE"}}, "POST", "{}"},
      {"body not JSON", {{"body", "{{name}}"}}, "POST", "{}"},
      {"body an object", {{"body", {{"a", 1}}}}, "POST", "{}"},
  };
  for (const auto& c : cases) {
    // The pointer difference is the case's index, so PUT calls /3. It relies on the loop variable
    // being a reference into the vector.
    const std::string id = create({{"trigger", schedule("1", "hours")},
                                   {"actions", {webhook_action(receiver.origin() + "/" + std::to_string(&c - &cases[0]), c.config)}}});
    EXPECT_EQ(run(id)["status"], "completed") << c.name;
    // The run has ended by now and had a single action, so the last request received is the one
    // from this case.
    auto r = receiver.requests().back();
    EXPECT_EQ(r.method, c.method) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
    if (c.method != "GET") {
      EXPECT_EQ(r.headers["content-type"], "application/json") << c.name;
    }
  }
}

TEST_F(AutomationRuns, ServiceActionsAndTheirFailures) {
  store_session();
  service_.on_json("POST", "/api/orlo/automations/send-email/", {{"ok", true}});
  service_.on_json("POST", "/api/orlo/automations/generate-report/", {{"detail", "down"}}, 500);
  struct Case {
    json action;
    std::string status, text;
  };
  // The texts are compared as prefixes, since a failure such as the report's goes on with details
  // from the service. Action types match exactly, so "Email" is unknown where "email" works. An
  // empty subject is accepted, while a missing recipient is not.
  const std::vector<Case> cases = {
      {{{"type", "email"}, {"config", {{"to", "ada@example.com"}, {"subject", ""}}}}, "success", "Email sent to ada@example.com"},
      {{{"type", "email"}, {"config", {{"subject", "x"}}}}, "error", "Email recipient not configured"},
      {{{"type", "report"}, {"config", nullptr}}, "error", "Report generation failed: "},
      {{{"type", "mcp_tool"}, {"config", {{"server_id", "nope"}, {"tool", "echo"}}}}, "error",
       "MCP server 'nope' is not running"},
      {{{"type", "mcp_tool"}, {"config", {{"tool", "echo"}}}}, "error", "MCP server_id and tool name are required"},
      {{{"type", "ai_task"}, {"config", {{"goal", ""}}}}, "error", "AI task requires a prompt or goal"},
      {{{"type", "webhook"}, {"config", json::object()}}, "error", "Webhook URL not configured"},
      {{{"type", "Email"}, {"config", json::object()}}, "error", "Unknown action type: Email"},
  };
  for (const auto& c : cases) {
    const std::string id = create({{"trigger", schedule("1", "hours")}, {"actions", {c.action}}});
    auto outcome = run(id)["actions"][0];
    EXPECT_EQ(outcome["status"], c.status) << c.action;
    // A successful action reports under result and a failed one under error, so the key follows
    // the expected status.
    const std::string text = outcome[c.status == "success" ? "result" : "error"];
    EXPECT_TRUE(text.starts_with(c.text)) << c.action << ": " << text;
  }
  auto sent = service_.requests_to("POST", "/api/orlo/automations/send-email/");
  // Two cases were email actions but only one request arrived: the one without a recipient fails
  // before it reaches the service.
  ASSERT_EQ(sent.size(), 1u);
  // The empty subject is passed on as it is, and a template field is added that the action did not
  // name.
  EXPECT_EQ(sent[0].body, R"({"subject":"","template":"custom","to":"ada@example.com"})");
  EXPECT_EQ(sent[0].headers["authorization"], "Bearer access-1");
  auto report = service_.requests_to("POST", "/api/orlo/automations/generate-report/");
  ASSERT_EQ(report.size(), 1u);
  // The action's config was null, so both values are defaults.
  EXPECT_EQ(report[0].body, R"({"format":"dashboard","report_type":"weekly_summary"})");

  // A cloud engine without its key stored never sends the task anywhere.
  ASSERT_TRUE(db::set_setting(*app_, "orlo_settings", R"({"activeEngine":"gemini"})"));
  const std::string cloud = create({{"trigger", schedule("1", "hours")},
                                    {"actions", {{{"type", "ai_task"}, {"config", {{"prompt", "Summarise"}}}}}}});
  EXPECT_EQ(run(cloud)["actions"][0]["error"], "No API key configured for gemini. AI task cannot run.");
}

TEST_F(AutomationRuns, ToolOfARunningServerModelTaskAndNotification) {
  // The daemon starts first because its address goes into the environment, where the notification
  // action has to find it.
  NotificationDaemon daemon;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", daemon.address().c_str(), 1);
  auto server = mcp::start_mcp_server(fixture_server("plain"), std::vector<std::filesystem::path>{});
  ASSERT_TRUE(server) << server.error();
  // The key "fixture" is what the actions below give as server_id; the tool is looked up among the
  // servers in this map.
  app_->state<mcp::McpState>().servers.lock()->emplace("fixture", *server);
  FakeOllama ollama;
  ollama.on("/api/chat", [](const HttpRequest&) {
    return pieces({R"({"message":{"role":"assistant","content":"All done"},"done":true})" "\n"});
  });

  // The failing tool stands last because a run stops at its first error, so the three actions
  // before it still get their turn. The first action gives its args as JSON text and the last
  // gives them as an object.
  const std::string id = create(
      {{"trigger", schedule("1", "hours")},
       {"actions",
        {{{"type", "mcp_tool"}, {"config", {{"server_id", "fixture"}, {"tool", "echo"}, {"args", R"({"text":"hi"})"}}}},
         {{"type", "ai_task"}, {"config", {{"prompt", "Summarise"}, {"goal", "a list"}}}},
         {{"type", "notification"}, {"config", {{"title", "Done"}}}},
         {{"type", "mcp_tool"}, {"config", {{"server_id", "fixture"}, {"tool", "flagged"}, {"args", {{"a", 1}}}}}}}}});
  auto result = run(id);
  auto actions = result["actions"];
  ASSERT_EQ(actions.size(), 4u) << result;
  // The tool reports what it received as JSON text, hence the parse: the args text arrived as an
  // object.
  EXPECT_EQ(json::parse(actions[0]["result"].get<std::string>())["args"], json({{"text", "hi"}}));
  EXPECT_EQ(actions[1]["result"], "All done");
  EXPECT_EQ(actions[2]["result"], "Notification sent: Done");
  EXPECT_TRUE(actions[3]["error"].get<std::string>().starts_with("MCP tool error: ")) << actions[3];
  // 16 is the length of "MCP tool error: ", so the rest is the tool's own report. The args given
  // as an object did not reach the tool, which got an empty object instead of a value for "a".
  EXPECT_EQ(json::parse(actions[3]["error"].get<std::string>().substr(16))["args"], json::object());

  auto turn = json::parse(ollama.requests("/api/chat").at(0).body);
  EXPECT_EQ(turn["model"], "qwen3:8b");
  // Prompt and goal are joined by a blank line into one user message, which comes second in the
  // conversation.
  EXPECT_EQ(turn["messages"][1], json({{"role", "user"}, {"content", "Summarise\n\nGoal: a list"}}));
  ASSERT_EQ(daemon.shown().size(), 1u);
  EXPECT_EQ(daemon.shown()[0].title, "Done");
  // The action set only a title, so this body is the default.
  EXPECT_EQ(daemon.shown()[0].body, "Automation triggered");
  (*server)->stop();

  // The setting's value is itself JSON text, so the raw literal is wrapped as a string and not
  // parsed into an object.
  settings()->set("orlo_settings", json(R"({"activeEngine":"rm -rf"})"));
  const std::string other =
      create({{"trigger", schedule("1", "hours")}, {"actions", {{{"type", "ai_task"}, {"config", {{"prompt", "x"}}}}}}});
  EXPECT_EQ(run(other)["error"], "Unknown AI engine: rm -rf");
}

TEST_F(AutomationRuns, ModelTaskOnTheLocalEngineRunsBuiltInToolsAsAChatDoes) {
  // The fixture's own setup does not add the approval queue and the planner state, so tests whose
  // model calls tools that ask for approval add them here.
  app_->manage(std::make_shared<chat::ApprovalQueueState>());
  app_->manage(std::make_shared<chat::PlannerState>());
  const std::filesystem::path notes = dir_.path() / "notes.txt";
  std::ofstream(notes) << "Quarterly figures: 42\n";
  FakeOllama ollama;
  // The task's prompt is the tool call the model makes; once a tool result is in, the model
  // answers with what it was told.
  ollama.on("/api/chat", [](const HttpRequest& req) {
    const json messages = json::parse(req.body)["messages"];
    json message = {{"content", ""}};
    // The last message decides the turn. Without a tool result the model answers with a tool call
    // parsed from the second message, which is the prompt alone because no goal is set. Once a
    // tool result is in, the model repeats it, so the run's result shows what the tool told the
    // model.
    if (messages.back()["role"] == "tool")
      message["content"] = "Told: " + messages.back()["content"].get<std::string>();
    else
      message["tool_calls"] = {{{"function", json::parse(messages[1]["content"].get<std::string>())}}};
    return pieces({json({{"message", message}, {"done", true}}).dump() + "\n"});
  });
  struct Case {
    std::string name;
    json call;
    const char* decision;  // the user's answer to the approval question, or none asked
    std::string told;
    std::optional<std::string> written;  // what the written file holds afterwards
  };
  const std::filesystem::path approved = dir_.path() / "approved.txt", rejected = dir_.path() / "rejected.txt";
  // clang-format off
  const std::vector<Case> cases = {
      {"a reading tool runs at once", {{"name", "orlo_read_file"}, {"arguments", {{"path", notes.string()}}}}, nullptr,
       "Quarterly figures: 42\n", std::nullopt},
      {"a writing tool, approved",
       {{"name", "orlo_write_file"}, {"arguments", {{"path", approved.string()}, {"content", "ok"}}}}, "approve_action",
       "Wrote 2 bytes to " + approved.string(), "ok"},
      {"a writing tool, rejected",
       {{"name", "orlo_write_file"}, {"arguments", {{"path", rejected.string()}, {"content", "no"}}}}, "reject_action",
       std::string(chat::kRejectedOrTimedOut), std::nullopt},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.call["arguments"]["path"];
    // Events pile up over the cases of this test, so each case measures from the count it starts
    // with.
    const std::size_t asked_before = events_->count("approval-requested");
    const std::string id = create({{"trigger", schedule("1", "hours")},
                                   {"actions", {{{"type", "ai_task"}, {"config", {{"prompt", c.call.dump()}}}}}}});
    auto rec = std::make_shared<RecordedReply>();
    // The run waits for the approval that this same thread has to give, so it must not be started
    // with a blocking call.
    auto inv = make_invocation("run_automation", {{"id", id}}, rec, app_);
    core::invoke_handler(inv);
    if (c.decision) {
      ASSERT_TRUE(events_->wait_for("approval-requested", asked_before + 1));
      const json asked = events_->named("approval-requested").back();
      EXPECT_EQ(asked["tool_name"], "orlo_write_file");
      EXPECT_FALSE(std::filesystem::exists(path)) << "written before the user answered";
      // The decision is itself the name of the command that answers the question, and it takes the
      // id from the event.
      EXPECT_TRUE(call(c.decision, {{"actionId", asked["id"]}}).first);
    }
    ASSERT_TRUE(rec->wait());
    ASSERT_TRUE(*rec->ok) << rec->value;
    EXPECT_EQ(rec->value["actions"][0]["result"], "Told: " + c.told) << rec->value;
    // The reading tool must add no question and each write exactly one.
    EXPECT_EQ(events_->count("approval-requested"), asked_before + (c.decision ? 1 : 0));
    if (c.call["name"] == "orlo_write_file") {
      std::ifstream file(path);
      // A file that cannot be opened gives no value, which keeps a rejected write, where no file
      // may exist, apart from one that left an empty file.
      EXPECT_EQ(file ? std::optional<std::string>(std::string(std::istreambuf_iterator<char>(file), {})) : std::nullopt,
                c.written);
    }
  }
}

TEST_F(AutomationRuns, FortyRunsWaitingForApprovalLeaveTheUsersCommandsAnswering) {
  using Clock = std::chrono::steady_clock;
  app_->manage(std::make_shared<chat::ApprovalQueueState>());
  app_->manage(std::make_shared<chat::PlannerState>());
  // Longer than the ten seconds allowed below for all the questions to arrive, so the early ones
  // do not expire while the last are still awaited.
  build_config().approval_timeout = std::chrono::seconds(20);
  FakeOllama ollama;
  ollama.on("/api/chat", [](const HttpRequest& req) {
    // The first turn asks to write a file and the turn after the tool result ends the task, so
    // each run asks for approval once. The folder in the path does not exist, so approving one of
    // the writes creates no file.
    if (json::parse(req.body)["messages"].back()["role"] == "tool")
      return pieces({R"({"message":{"content":"ok"},"done":true})" "\n"});
    return pieces({R"({"message":{"content":"","tool_calls":[{"function":{"name":"orlo_write_file",)"
                   R"("arguments":{"path":"/nonexistent/x","content":"y"}}}]},"done":true})" "\n"});
  });
  constexpr std::size_t kRuns = 40;
  std::vector<std::shared_ptr<RecordedReply>> runs;
  // Each run gets an automation of its own, since a second run of the same one would be refused
  // while the first waits.
  for (std::size_t i = 0; i < kRuns; ++i) {
    const std::string id = create({{"name", "Writer " + std::to_string(i)},
                                   {"trigger", schedule("1", "hours")},
                                   {"actions", {{{"type", "ai_task"}, {"config", {{"prompt", "Write a file"}}}}}}});
    runs.push_back(std::make_shared<RecordedReply>());
    auto inv = make_invocation("run_automation", {{"id", id}}, runs.back(), app_);
    core::invoke_handler(inv);
  }
  // All 40 questions have to be open at once before the timing checks mean anything. This check
  // does not end the test, so the questions that did arrive are still answered below.
  EXPECT_TRUE(events_->wait_for("approval-requested", kRuns, std::chrono::seconds(10)))
      << events_->count("approval-requested") << " of " << kRuns << " turns asked";
  const auto asked = events_->named("approval-requested");
  // Ends the test if nothing was asked, because the first question is indexed below.
  ASSERT_FALSE(asked.empty());
  for (const auto& a : asked) EXPECT_EQ(a["tool_name"], "orlo_write_file");
  EXPECT_EQ(events_->count_on_workers("approval-requested"), 0u) << "a turn waited on a shared worker";

  // The user's own commands answer at once while every turn waits.
  auto started = Clock::now();
  // This releases only the first run; the other 39 still wait while the two commands are timed.
  EXPECT_TRUE(call("approve_action", {{"actionId", asked[0]["id"]}}, 30'000).first);
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(1)) << "approve_action";
  started = Clock::now();
  EXPECT_TRUE(call("get_automations", json::object(), 30'000).first);
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(1)) << "get_automations";

  // Begins at 1 because the first question is already approved. Without these answers the
  // remaining runs would hold on until the approval timeout.
  for (std::size_t i = 1; i < asked.size(); ++i) call("reject_action", {{"actionId", asked[i]["id"]}}, 30'000);
  // Only the arrival of each reply is checked, not whether the run succeeded.
  for (auto& r : runs) EXPECT_TRUE(r->wait(30'000));
}

}  // namespace
}  // namespace orlo::testing

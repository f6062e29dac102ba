/*
 * Runs tool calls through the approval gate and checks who runs them, what the model gets back and
 * which events the page sees. gate() plays the model loop on its own thread, where a call that
 * needs approval emits approval-requested and blocks. The test thread waits for that event, takes
 * the id from it and answers with the approve or reject command. An approved built-in tool is run
 * by the waiting turn; a server's tool is run by the command, and its outcome is handed over
 * through the queue state. Unanswered calls end at the timeout.
 */
#include "chat/approval_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "chat/approvals.hpp"
#include "chat/commands.hpp"
#include "chat/tool_catalogue.hpp"
#include "chat/tool_servers.hpp"
#include "chat_test_app.hpp"
#include "listed_server.hpp"
#include "support/invoke.hpp"

namespace orlo::chat {
namespace {

using json = nlohmann::json;

TEST(ApprovalGate, AutoRunNamesAndPrefixes) {
  struct Case {
    std::string_view name;
    bool auto_run;
  };
  // Built-in names run without approval only on a full match, so orlo_read_file_x asks, and so
  // does orlo_get_plan although it contains get_. Other names pass when get_ or a similar part
  // stands at the start or further in, as in id_get_pages_all. Case and the underscore count:
  // Get_weather and getweather ask.
  const std::vector<Case> cases = {
      {"orlo_read_file", true},
      {"orlo_list_directory", true},
      {"orlo_background_task", true},
      {"orlo_update_task_progress", true},
      {"get_", true},
      {"get_weather", true},
      {"fetch_page", true},
      {"query_db", true},
      {"id_get_pages_all", true},
      {"adobe_listing", true},
      {"orlo_write_file", false},
      {"orlo_run_command", false},
      {"orlo_create_workspace", false},
      {"orlo_get_plan", false},
      {"send_email", false},
      {"Get_weather", false},
      {"getweather", false},
      {"orlo_read_file_x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(runs_without_approval(c.name), c.auto_run) << c.name;
}

// Runs gated calls one after the other on their own thread, as a model loop does.
class GateTest : public ::testing::Test {
 protected:
  // The built-in executor of the cloud subsystem answers here: it records each run.
  BuiltinAnswer run_builtin(std::string_view name, const json& input) {
    // Called on the gate's thread while the test thread reads the count, hence the atomic.
    runs.fetch_add(1);
    return Result<std::string>("ran " + std::string(name) + " with " + input.dump());
  }

  // std::launch::async is required: a deferred task would not start until done.get(), and the test
  // would wait for a request that never comes. The future's destructor also waits for the task, so
  // the task cannot outlive the fixture it captures through this.
  std::future<std::vector<ToolOutcome>> gate(std::vector<std::pair<std::string, json>> calls) {
    return std::async(std::launch::async, [this, calls = std::move(calls)] {
      TurnContext turn{*t.app, "conv-1",
                       [this](shell::App&, std::string_view name, std::string_view, const json& input,
                              const std::shared_ptr<http::CancelToken>&) {
                         return run_builtin(name, input);
                       }};
      // Routes are collected once, at the start of the run, so servers must be added before gate()
      // is called.
      turn.routes = collect_available_tools(*t.app).routes;
      std::vector<ToolOutcome> out;
      // Routed as a turn routes them: a server's tool goes to the server it was offered for.
      for (const auto& [name, input] : calls) {
        auto route = route_offered_tool(*t.app, turn.routes, name);
        out.push_back(run_approval_gate(turn, name, input, route ? *route : std::nullopt));
      }
      return out;
    });
  }

  // The id of the n-th (1-based) approval request, once it has been emitted.
  std::string requested_id(std::size_t n) {
    // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT. The size
    // check below then keeps a missed event from reading past the end.
    EXPECT_TRUE(t.events->wait_for("approval-requested", n));
    auto requests = t.events->named("approval-requested");
    return requests.size() >= n ? requests[n - 1].at("id").get<std::string>() : std::string();
  }

  Result<json> command(core::CommandFn fn, const std::string& name, const std::string& action_id) {
    return orlo::testing::call_handler(t.app, fn, name, {{"actionId", action_id}});
  }

  testing::ChatTestApp t;
  std::atomic<int> runs{0};
};

TEST_F(GateTest, ApprovedBuiltinRunsInTheTurnAndReportsItsRealResult) {
  auto done = gate({{"orlo_write_file", {{"path", "/tmp/x"}, {"content", "hello"}}}});
  const std::string id = requested_id(1);
  EXPECT_EQ(t.events->named("approval-requested")[0], (json{{"id", id},
                                                            {"conversation_id", "conv-1"},
                                                            {"call_id", ""},
                                                            {"tool_name", "orlo_write_file"},
                                                            {"server_id", ""},
                                                            {"input", {{"path", "/tmp/x"}, {"content", "hello"}}}}));
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(runs.load(), 0) << "nothing runs before the user decides";

  ASSERT_TRUE(command(cmd_approve_action, "approve_action", id).ok());
  auto outcomes = done.get();
  // The keys come out sorted because plain nlohmann::json keeps objects in key order, so content
  // stands before path.
  const std::string result = R"(ran orlo_write_file with {"content":"hello","path":"/tmp/x"})";
  EXPECT_EQ(outcomes, (std::vector<ToolOutcome>{{result, false}}));
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(t.events->named("approval-executed"),
            (std::vector<json>{{{"id", id}, {"result", result}, {"is_error", false}}}));
  EXPECT_EQ(t.events->named("chat-tool-result"), (std::vector<json>{{{"conversation_id", "conv-1"},
                                                                     {"tool_name", "orlo_write_file"},
                                                                     {"server_id", ""},
                                                                     {"result", result},
                                                                     {"is_error", false}}}));
  // The first approval used up the pending entry, so a second one cannot run the tool again.
  EXPECT_EQ(command(cmd_approve_action, "approve_action", id).error(), "Action not found or already processed");
}

TEST_F(GateTest, ApprovedServerToolIsRunByTheCommandAndItsOutcomeReachesTheModel) {
  testing::add_server(*t.app, "mail", {"send_email"});
  // Only send_email has a route. post_note has none, yet it still asks for approval and fails only
  // afterwards.
  auto done = gate({{"send_email", {{"to", "a@b.test"}}}, {"post_note", json::object()}});
  const std::string first = requested_id(1);
  ASSERT_TRUE(command(cmd_approve_action, "approve_action", first).ok());
  const std::string second = requested_id(2);
  ASSERT_TRUE(command(cmd_approve_action, "approve_action", second).ok());

  const std::string sent = "mail ran send_email\n[image left out]\n{\"to\":\"a@b.test\"}";
  // No running server offers the second tool: that is its outcome, an error, for the page and the
  // model.
  EXPECT_EQ(done.get(), (std::vector<ToolOutcome>{{sent, false}, {"Tool not found", true}}));
  EXPECT_EQ(t.events->named("approval-executed"),
            (std::vector<json>{{{"id", first}, {"result", sent}, {"is_error", false}},
                               {{"id", second}, {"result", "Tool not found"}, {"is_error", true}}}));
  EXPECT_EQ(t.events->named("chat-tool-result"), (std::vector<json>{{{"conversation_id", "conv-1"},
                                                                     {"tool_name", "send_email"},
                                                                     {"server_id", "mail"},
                                                                     {"result", sent},
                                                                     {"is_error", false}},
                                                                    {{"conversation_id", "conv-1"},
                                                                     {"tool_name", "post_note"},
                                                                     {"server_id", ""},
                                                                     {"result", "Tool not found"},
                                                                     {"is_error", true}}}));
  // The built-in executor is not a fallback: neither the server's tool nor the unrouted one
  // reached it.
  EXPECT_EQ(runs.load(), 0);
  EXPECT_TRUE(t.app->state<ApprovalQueueState>().outcomes.lock()->empty()) << "decisions are taken once used";
}

TEST_F(GateTest, RejectedCallNeverRuns) {
  auto done = gate({{"orlo_run_command", {{"command", "rm -rf /tmp/nothing"}}}});
  const std::string id = requested_id(1);
  auto rejected = command(cmd_reject_action, "reject_action", id);
  ASSERT_TRUE(rejected.ok());
  EXPECT_TRUE(rejected->is_null());
  // A rejection reaches the model as an ordinary result, with the error flag unset.
  EXPECT_EQ(done.get(), (std::vector<ToolOutcome>{{std::string(kRejectedOrTimedOut), false}}));
  EXPECT_EQ(runs.load(), 0);
  EXPECT_TRUE(t.events->named("chat-tool-result").empty());
  // No approval-executed follows a rejection, in contrast to the timeout case, where the page has
  // not acted and must be told.
  EXPECT_TRUE(t.events->named("approval-executed").empty());
  EXPECT_TRUE(command(cmd_reject_action, "reject_action", id)->is_null()) << "a second rejection is harmless";
  EXPECT_EQ(command(cmd_approve_action, "approve_action", id).error(), "Action not found or already processed");
}

TEST_F(GateTest, UnansweredCallTimesOutAndALateApprovalIsRefused) {
  // Set before gate() is called, since the wait begins on the other thread without further notice.
  build_config().approval_timeout = std::chrono::milliseconds(60);
  const auto start = std::chrono::steady_clock::now();
  auto done = gate({{"orlo_write_file", json::object()}});
  const std::string id = requested_id(1);
  EXPECT_EQ(done.get(), (std::vector<ToolOutcome>{{std::string(kRejectedOrTimedOut), false}}));
  // Only the lower bound is checked; an upper one would depend on the load of the machine.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
  EXPECT_EQ(t.events->named("approval-executed"),
            (std::vector<json>{{{"id", id}, {"result", kRejectedOrTimedOut}, {"is_error", false}}}))
      << "the page's card is withdrawn";
  EXPECT_EQ(command(cmd_approve_action, "approve_action", id).error(), "Action not found or already processed");
  EXPECT_EQ(runs.load(), 0);
  // The timeout clears the pending entry, which is why the late approval finds nothing; no
  // decision is left behind either.
  EXPECT_TRUE(t.app->state<ApprovalQueueState>().pending.lock()->empty());
  EXPECT_TRUE(t.app->state<ApprovalQueueState>().outcomes.lock()->empty());
}

TEST_F(GateTest, TwoGatedCallsAreAskedOneAfterTheOther) {
  auto done = gate({{"orlo_write_file", {{"n", 1}}}, {"orlo_create_workspace", {{"n", 2}}}});
  const std::string first = requested_id(1);
  // There is no event to wait for when nothing should happen, so this pause gives a wrongly early
  // second request time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(t.events->named("approval-requested").size(), 1u) << "the second waits for the first decision";
  ASSERT_TRUE(command(cmd_reject_action, "reject_action", first).ok());

  const std::string second = requested_id(2);
  EXPECT_NE(second, first);
  EXPECT_EQ(t.events->named("approval-requested")[1].at("tool_name"), "orlo_create_workspace");
  ASSERT_TRUE(command(cmd_approve_action, "approve_action", second).ok());
  auto outcomes = done.get();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].result, kRejectedOrTimedOut);
  EXPECT_EQ(outcomes[1].result, R"(ran orlo_create_workspace with {"n":2})");
  // The rejection ended only its own call; the second was still asked for, approved and run, so
  // the count is 1.
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace orlo::chat

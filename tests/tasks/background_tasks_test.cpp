/*
 * Drives background tasks through the app's tool and commands, with a scripted provider answering
 * as the cloud model, and checks the events, stored records and desktop notifications that result.
 * The fixture puts a key in an in-memory store and owns the app, the provider and a notification
 * daemon. A typical test scripts the replies, starts tasks, waits for an event and then compares
 * exact values. Where a task has to be caught at work, a shared future keeps its reply stream open
 * until the test releases it. Task threads outlive the call that started them, so teardown cancels
 * and joins them before taking the shared state back.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "../cloud/fake_provider.hpp"
#include "../local_llm/local_test_app.hpp"
#include "account/session.hpp"
#include "core/dispatch.hpp"
#include "db/keystore.hpp"
#include "db/writers.hpp"
#include "support/invoke.hpp"
#include "support/notification_daemon.hpp"
#include "tasks/manager.hpp"
#include "tasks/state.hpp"
#include "tools/builtin_tools.hpp"
#include "util/lifetime.hpp"

namespace orlo::tasks {
namespace {

using json = nlohmann::json;
using testing::data_line;
using testing::sse_pieces;

// Works on its own copy of the fields, adds `type` and wraps the result as one line of the event
// stream.
std::string anthropic(const std::string& type, json fields) {
  fields["type"] = type;
  return data_line(fields);
}
// A whole model turn in one string: the text, the end of its block, and the stop reason
// `end_turn`, after which no tool result is owed and the task can finish.
std::string text_reply(const std::string& text) {
  return anthropic("content_block_delta", {{"index", 0}, {"delta", {{"type", "text_delta"}, {"text", text}}}}) +
         anthropic("content_block_stop", {{"index", 0}}) +
         anthropic("message_delta", {{"delta", {{"stop_reason", "end_turn"}}}});
}
// A turn that stops to call a tool. The input is dumped to a string because this protocol streams
// tool arguments as pieces of JSON text; here one piece carries all of it.
std::string tool_call(const std::string& name, const json& input) {
  return anthropic("content_block_start", {{"index", 0}, {"content_block", {{"type", "tool_use"}, {"id", "tu"}, {"name", name}}}}) +
         anthropic("content_block_delta", {{"index", 0}, {"delta", {{"type", "input_json_delta"}, {"partial_json", input.dump()}}}}) +
         anthropic("content_block_stop", {{"index", 0}}) + anthropic("message_delta", {{"delta", {{"stop_reason", "tool_use"}}}});
}

class BackgroundTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", daemon.address().c_str(), 1);
    // Comes before the first key is written, so the test key goes to memory and not to the user's
    // real key store.
    db::keystore_force_backend(db::KeystoreBackend::Memory);
    ASSERT_TRUE(db::keystore_set("cloud.anthropic.api_key", "sk-ant"));
    t.app->manage(std::make_shared<TaskManagerState>());
    link_to_tools(*t.app);
  }
  void TearDown() override {
    // No task's thread outlives its test: it reads the keys, settings and bus this fixture
    // takes back, and shows its notification last of all.
    if (auto tokens = t.app->state<TaskManagerState>().cancel_tokens.lock(); tokens)
      for (auto& [id, token] : **tokens) token->cancel();
    // The limit of 20 seconds lies above the 10 that a held reply can last, so even a stream
    // nobody released can end within it.
    EXPECT_EQ(lifetime::join_threads(std::chrono::steady_clock::now() + std::chrono::seconds(20)), 0u);
    db::keystore_delete("cloud.anthropic.api_key");
    db::keystore_force_backend(std::nullopt);
  }
  // Runs a command as the page would and waits for its reply. The first member tells success; on
  // failure the second holds the error text, which is how the tests compare refusals.
  std::pair<bool, json> call(const std::string& command, json args = json::object()) {
    auto rec = std::make_shared<testing::RecordedReply>();
    auto inv = testing::make_invocation(command, std::move(args), rec, t.app);
    EXPECT_TRUE(core::invoke_handler(inv));
    EXPECT_TRUE(rec->wait());
    return {*rec->ok, rec->value};
  }
  // Starts a task through the tool a chat would use and cuts the id out of its text reply: `(id:
  // task-7)` gives `task-7`, the 5 being the length of `(id: `. The prompt is derived from the
  // title, so "Audit" sends "do Audit". Returns an empty string if the tool refuses.
  std::string start(const std::string& title) {
    auto a = tools::execute_builtin_tool(*t.app, "orlo_background_task", "chat-1",
                                         {{"title", title}, {"prompt", "do " + title}});
    EXPECT_TRUE(a && a->ok());
    if (!a || !a->ok()) return "";
    const std::string& text = a->value();
    const auto open = text.find("(id: ") + 5;
    return text.substr(open, text.find(')', open) - open);
  }

  // Every model reply writes a word and then holds its stream open until `released`.
  void hold_replies(std::shared_future<void> released) {
    provider.answer({[released](auto&) {
      testing::HttpResponse r = sse_pieces({});
      r.stream = [released](const std::function<bool(std::string_view)>& write) {
        write(anthropic("content_block_delta", {{"index", 0}, {"delta", {{"type", "text_delta"}, {"text", "Work"}}}}));
        // The word above goes out first, so a test can wait for `chat-stream` and know the reply
        // is open. The time limit keeps a stream that is never released from blocking for good.
        released.wait_for(std::chrono::seconds(10));
      };
      return r;
    }});
  }

  // Members are destroyed in reverse order, so the daemon outlives both the provider and the app
  // that talks to it.
  testing::NotificationDaemon daemon;
  testing::LocalTestApp t;
  testing::FakeProvider provider;
};

// The two scripted replies are used in turn: the first calls the progress tool, the second answers
// with the final text and ends the task.
TEST_F(BackgroundTasks, AStartedTaskReportsProgressAndItsResultEverywhere) {
  provider.answer({[](auto&) { return sse_pieces({tool_call("orlo_update_task_progress", {{"progress", 50}, {"label", "Half"}})}); },
                   [](auto&) { return sse_pieces({text_reply("All done")}); }});
  const std::string id = start("Audit");
  ASSERT_TRUE(id.starts_with("task-")) << id;
  ASSERT_TRUE(t.events->wait_for("bg-task-completed", 1, std::chrono::seconds(10)));

  auto created = t.events->named("bg-task-created");
  ASSERT_EQ(created.size(), 1u);
  // The creation time cannot be known beforehand, so it is copied from the event itself; every
  // other field is compared exactly.
  EXPECT_EQ(created[0]["task"], json::parse(R"({"id":")" + id + R"(","title":"Audit","description":"","task_type":"general",
      "prompt":"do Audit","status":"pending","progress":0,"progress_label":"Queued","result_text":"","error_message":"",
      "created_at":)" + created[0]["task"]["created_at"].dump() + R"(,"started_at":null,"completed_at":null})"));
  auto progress = t.events->named("bg-task-progress");
  // One event comes from the start (5) and one from the tool call (50). The final 100 is seen only
  // in the stored record checked below, not as a progress event.
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0], (json{{"id", id}, {"status", "running"}, {"progress", 5}, {"progress_label", "Starting..."}}));
  EXPECT_EQ(progress[1], (json{{"id", id}, {"status", "running"}, {"progress", 50}, {"progress_label", "Half"}}));
  EXPECT_EQ(t.events->named("bg-task-completed")[0],
            (json{{"id", id}, {"status", "completed"}, {"result_text", "All done"}, {"error_message", ""}}));
  EXPECT_EQ(t.events->named("approval-requested").size(), 0u) << "the progress tool runs without asking";
  EXPECT_EQ(provider.body(0)["messages"][0]["content"], "do Audit");
  EXPECT_NE(provider.body(0)["system"].get<std::string>().find("Task type: general."), std::string::npos);

  auto stored = call("get_task_result", {{"taskId", id}}).second;
  EXPECT_EQ(stored["status"], "completed");
  EXPECT_EQ(stored["progress"], 100);
  EXPECT_TRUE(stored["started_at"].is_string());
  auto listed = call("list_background_tasks").second;
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["result_text"], "All done");
  EXPECT_EQ(listed[0]["progress"], 100);
  // Needs a wait of its own, because the notification is shown after the completion event.
  ASSERT_TRUE(daemon.wait_for(1));
  EXPECT_EQ(daemon.shown()[0].title, "ORLO Background Task");
  EXPECT_EQ(daemon.shown()[0].body, "\"Audit\" finished successfully");
  EXPECT_EQ(call("cancel_background_task", {{"taskId", id}}),
            (std::pair<bool, json>{false, "Task not found or already completed"}));
}

TEST_F(BackgroundTasks, CancelStopsTheStreamAndDismissForgetsTheRecord) {
  std::promise<void> release;
  hold_replies(release.get_future().share());
  const std::string id = start("Long");
  // Cancelling before this event could hit a task that has not begun to stream, which is a
  // different path.
  ASSERT_TRUE(t.events->wait_for("chat-stream"));
  EXPECT_EQ(call("cancel_background_task", {{"taskId", id}}).first, true);
  // The limit of 5 seconds is shorter than the 10 the provider would hold the stream, so passing
  // shows that the cancel cut it short and not that the reply ran out.
  ASSERT_TRUE(t.events->wait_for("bg-task-completed", 1, std::chrono::seconds(5)));
  release.set_value();
  // The word "Work" had already been streamed, yet a cancelled task reports an empty result.
  EXPECT_EQ(t.events->named("bg-task-completed")[0],
            (json{{"id", id}, {"status", "cancelled"}, {"result_text", ""}, {"error_message", "Cancelled by user"}}));
  EXPECT_EQ(t.events->named("chat-stream")[0]["conversation_id"], "bg-task-" + id);
  ASSERT_TRUE(daemon.wait_for(1));
  EXPECT_EQ(daemon.shown()[0].body, "\"Long\" cancelled");

  EXPECT_EQ(call("dismiss_task", {{"taskId", id}}).first, true);
  EXPECT_EQ(call("get_task_result", {{"taskId", id}}), (std::pair<bool, json>{false, "Task not found"}));
  EXPECT_EQ(call("list_background_tasks").second, json::array()) << "a reload shows it again";
  // The restart pass must not bring a dismissed task back as a failed one.
  fail_interrupted_tasks(*t.app);  // as at the next start
  EXPECT_EQ(call("get_task_result", {{"taskId", id}}), (std::pair<bool, json>{false, "Task not found"}));
  // Dismissing an id that does not exist counts as success, so repeating the command does no harm.
  EXPECT_EQ(call("dismiss_task", {{"taskId", "task-none"}}).first, true);
}

// A task stopped while its tool call waits for the user: the card is withdrawn, nothing runs.
TEST_F(BackgroundTasks, CancelWhileAnApprovalWaitsWithdrawsTheApproval) {
  provider.answer({[](auto&) {
    return sse_pieces({tool_call("orlo_write_file", {{"path", "x.txt"}, {"content", "x"}})});
  }});
  const std::string id = start("Asks");
  ASSERT_TRUE(t.events->wait_for("approval-requested", 1, std::chrono::seconds(10)));
  const json asked = t.events->named("approval-requested")[0];
  EXPECT_EQ(asked["conversation_id"], "bg-task-" + id);
  EXPECT_TRUE(call("cancel_background_task", {{"taskId", id}}).first);
  ASSERT_TRUE(t.events->wait_for("bg-task-completed", 1, std::chrono::seconds(5)));
  // A withdrawn card is announced with the same event as an executed one, and the matching id ties
  // it to the card that was shown.
  auto withdrawn = t.events->named("approval-executed");
  ASSERT_EQ(withdrawn.size(), 1u);
  EXPECT_EQ(withdrawn[0]["id"], asked["id"]);
  EXPECT_EQ(t.events->named("bg-task-completed")[0]["status"], "cancelled");
  // A late click on the card has to be refused, or the file would be written for a task that has
  // ended.
  EXPECT_EQ(call("approve_action", {{"actionId", asked["id"]}}),
            (std::pair<bool, json>{false, "Action not found or already processed"}));
}

TEST_F(BackgroundTasks, SigningOutCancelsEveryRunningTask) {
  std::promise<void> release;
  hold_replies(release.get_future().share());
  // The fixture does not subscribe the task manager to app events, so this test does it before
  // signing out.
  subscribe_to_events(*t.app);
  const std::string first = start("One");
  const std::string second = start("Two");
  ASSERT_TRUE(t.events->wait_for("chat-stream", 2));
  ASSERT_TRUE(account::sign_out(*t.app));
  ASSERT_TRUE(t.events->wait_for("bg-task-completed", 2, std::chrono::seconds(5))) << "a task went on after sign-out";
  release.set_value();
  for (const auto& done : t.events->named("bg-task-completed")) EXPECT_EQ(done["status"], "cancelled") << done;
  EXPECT_EQ(call("list_background_tasks").second, json::array());
  // Ended tasks must also remove their cancel tokens from the shared map, not just their records.
  EXPECT_TRUE(t.app->state<TaskManagerState>().cancel_tokens.lock().value()->empty());
  for (const std::string& id : {first, second})
    EXPECT_EQ(call("get_task_result", {{"taskId", id}}), (std::pair<bool, json>{false, "Task not found"}))
        << "the signed-out account's task is not readable";
}

TEST_F(BackgroundTasks, AtMostThreeAtWorkEvenWhenStartedTogetherAndIdsNeverRepeat) {
  std::promise<void> release;
  auto released = release.get_future().share();
  // These streams write nothing and stay open, so no place becomes free while the eight starts
  // compete.
  provider.answer({[released](auto&) {
    testing::HttpResponse r = sse_pieces({});
    r.stream = [released](const std::function<bool(std::string_view)>&) { released.wait_for(std::chrono::seconds(10)); };
    return r;
  }});
  std::vector<std::future<Result<std::string>>> starts;
  // Eight threads race for three places, which must give exactly 3 ids and 5 refusals. If counting
  // the tasks and taking a place were separate steps, several threads could see the same free
  // place and more than three would start.
  for (int i = 0; i < 8; ++i)
    starts.push_back(std::async(std::launch::async, [&, i] { return start_background_task(*t.app, "T" + std::to_string(i), "p", "general"); }));
  // A set, so that a repeated id would shrink it below the three expected.
  std::set<std::string> ids;
  int refused = 0;
  for (auto& f : starts) {
    auto r = f.get();
    if (r) ids.insert(*r);
    else {
      ++refused;
      EXPECT_EQ(r.error(), "Maximum 3 concurrent background tasks reached. Wait for one to finish.");
    }
  }
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(refused, 5);
  EXPECT_EQ(t.events->count("bg-task-created"), 3u);
  for (const auto& id : ids) EXPECT_TRUE(call("cancel_background_task", {{"taskId", id}}).first);
  ASSERT_TRUE(t.events->wait_for("bg-task-completed", 3, std::chrono::seconds(10)));
  // Released before the last start, because the provider's script still waits on this future and
  // the new task's stream would otherwise be held as well.
  release.set_value();
  EXPECT_TRUE(start_background_task(*t.app, "after", "p", "general").ok()) << "ended tasks free their places";
}

// Nobody chose the task's provider: with only an OpenAI key the task runs on OpenAI's protocol.
TEST_F(BackgroundTasks, WithOnlyAnotherProvidersKeyTheTaskRunsThere) {
  // Removes the key SetUp stored, leaving OpenAI's as the only one to choose.
  db::keystore_delete("cloud.anthropic.api_key");
  ASSERT_TRUE(db::keystore_set("cloud.openai.api_key", "sk-openai"));
  provider.answer({[](auto&) {
    return sse_pieces(
        {data_line({{"choices", {{{"index", 0}, {"delta", {{"content", "Done elsewhere"}}}}}}}), "data: [DONE]\n\n"});
  }});
  start("Elsewhere");
  ASSERT_TRUE(t.events->wait_for("bg-task-completed", 1, std::chrono::seconds(10)));
  // TearDown deletes only the Anthropic key, so this test has to remove the one it added.
  db::keystore_delete("cloud.openai.api_key");
  EXPECT_EQ(t.events->named("bg-task-completed")[0]["status"], "completed") << t.events->named("bg-task-completed")[0];
  EXPECT_EQ(t.events->named("bg-task-completed")[0]["result_text"], "Done elsewhere");
  ASSERT_EQ(provider.requests().size(), 1u);
  // The bearer header and the model name show that the request itself was built for OpenAI, beyond
  // the reply having been understood.
  EXPECT_EQ(provider.requests()[0].headers["authorization"], "Bearer sk-openai");
  EXPECT_EQ(provider.body(0)["model"], "gpt-4.1");
}

TEST_F(BackgroundTasks, WithoutAKeyTheTaskFailsAndARestartFailsWhatWasLeftRunning) {
  db::keystore_delete("cloud.anthropic.api_key");
  const std::string id = start("Keyless");
  ASSERT_TRUE(t.events->wait_for("bg-task-completed", 1, std::chrono::seconds(5)));
  EXPECT_EQ(t.events->named("bg-task-completed")[0]["error_message"], "No cloud API key configured");
  EXPECT_EQ(t.events->named("bg-task-completed")[0]["status"], "failed");

  // A task the last run left at work is failed at the next start.
  {
    auto conn = t.app->state<DbState>().conn.lock();
    // Written straight into the table, so the row says "running" with no thread or cancel token
    // behind it, just as after a crash. The enclosing scope gives up the connection before the
    // calls below use the same table.
    ASSERT_TRUE((*conn)->exec("INSERT INTO background_tasks (id, title, prompt, status) VALUES ('task-1', 'Old', 'p', 'running')"));
  }
  fail_interrupted_tasks(*t.app);
  auto old = call("get_task_result", {{"taskId", "task-1"}}).second;
  EXPECT_EQ(old["status"], "failed");
  EXPECT_EQ(old["error_message"], "App restarted during execution");
  // Once failed by the restart pass, the task is refused like any other that has ended.
  EXPECT_EQ(call("cancel_background_task", {{"taskId", "task-1"}}),
            (std::pair<bool, json>{false, "Task not found or already completed"}));
}

// The cache turns read-only while a task works: the task's own outcome still reaches the page,
// and so does the failure to store it (a warning and `background-failure`), never a silent
// "completed" over a row that stays "running".
TEST_F(BackgroundTasks, StoreFailuresOfARunningTaskAreReportedNotDropped) {
  std::promise<void> release;
  auto released = release.get_future().share();
  provider.answer({[released](auto&) {
    testing::HttpResponse r = sse_pieces({});
    r.stream = [released](const std::function<bool(std::string_view)>& write) {
      write(anthropic("content_block_delta", {{"index", 0}, {"delta", {{"type", "text_delta"}, {"text", "Work"}}}}));
      released.wait_for(std::chrono::seconds(10));
      // Once released, the reply ends as a normal turn, so the task itself succeeds and only
      // storing its outcome can go wrong.
      write(anthropic("content_block_stop", {{"index", 0}}) +
            anthropic("message_delta", {{"delta", {{"stop_reason", "end_turn"}}}}));
    };
    return r;
  }});
  const std::string id = start("Readonly");
  // The task must be streaming before the database turns read-only, so that its record already
  // exists and the later writes are the ones that fail.
  ASSERT_TRUE(t.events->wait_for("chat-stream"));
  {
    auto conn = t.app->state<DbState>().conn.lock();
    ASSERT_TRUE(conn);
    // SQLite then refuses writes on this connection while reads go on working.
    ASSERT_TRUE((*conn)->exec("PRAGMA query_only = ON"));
  }
  release.set_value();
  ASSERT_TRUE(t.events->wait_for("bg-task-completed", 1, std::chrono::seconds(10)));
  EXPECT_EQ(t.events->named("bg-task-completed")[0]["status"], "completed");
  // Read without a further wait, so the test also requires the failure to be emitted no later than
  // the completion event.
  auto failures = t.events->named("background-failure");
  ASSERT_FALSE(failures.empty());
  EXPECT_EQ(failures.back()["source"], "tasks");
  EXPECT_EQ(failures.back()["id"], id);
  EXPECT_TRUE(failures.back()["error"].get<std::string>().starts_with("Store error: ")) << failures.back();
  {
    // Makes the connection writable again before the fixture is torn down.
    auto conn = t.app->state<DbState>().conn.lock();
    ASSERT_TRUE((*conn)->exec("PRAGMA query_only = OFF"));
  }
}

}  // namespace
}  // namespace orlo::tasks

// The chat commands of the real executable, called through its loopback host.
#include <gtest/gtest.h>

#include "support/orlo_process.hpp"
#include "util/http.hpp"

namespace {

using json = nlohmann::json;
using orlo::testing::OrloProcess;

// The suite starts one executable and shares it through proc_, so whatever one call leaves in that
// process is there for later calls. Tests go through call(), which posts a command, and compare
// the status and JSON body with the expected pair; error() builds the body of a refused command.
class ChatCommandsProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { proc_ = new OrloProcess(ORLO_EXECUTABLE); }
  static void TearDownTestSuite() {
    delete proc_;
    proc_ = nullptr;
  }

  struct Answer {
    long status = 0;
    json body;
  };
  // Posts args to /ipc/<command> with the bearer token the process itself gave out. Without a
  // response it records a failure and returns status 0 with a null body, so the caller's status
  // check fails as well and the empty result is not dereferenced.
  static Answer call(const std::string& command, const json& args) {
    orlo::http::Request req;
    req.method = "POST";
    req.url = proc_->origin() + "/ipc/" + command;
    req.headers = {{"Authorization", "Bearer " + proc_->token()}, {"Content-Type", "application/json"}};
    req.body = args.dump();
    req.timeout = std::chrono::seconds(10);
    auto res = orlo::http::send(req);
    EXPECT_TRUE(res) << command;
    if (!res) return {};
    return {res->status, json::parse(res->body)};
  }
  static json error(const std::string& text) { return json{{"error", text}}; }

  static inline OrloProcess* proc_ = nullptr;
};

TEST_F(ChatCommandsProcess, CommandsAnswerAsThePageExpects) {
  struct Case {
    std::string command;
    json args;
    long status;
    json body;
  };
  // Rows run in order against the same process. Argument names are matched exactly:
  // conversation_id counts as a missing conversationId. An unknown action is an error to
  // approve_action but not to reject_action, which answers 200 with null, and an empty message is
  // accepted by both commands that take one.
  const std::vector<Case> cases = {
      {"classify_message", {{"message", "Summarize today's report"}}, 200, "cloud"},
      {"classify_message", {{"message", "@QUICK draft a full strategy"}}, 200, "local"},
      {"classify_message", {{"message", ""}}, 200, "local"},
      {"classify_message", json::object(), 400,
       error("invalid args `message` for command `classify_message`: command classify_message missing required key "
             "message")},
      {"classify_message",
       {{"message", 5}},
       400,
       error("invalid args `message` for command `classify_message`: invalid type: integer `5`, expected a string")},
      {"get_plan", {{"conversationId", "conv-a"}}, 200, nullptr},
      {"get_plan",
       {{"conversation_id", "conv-a"}},
       400,
       error("invalid args `conversationId` for command `get_plan`: command get_plan missing required key "
             "conversationId")},
      {"push_interrupt", {{"conversationId", "conv-a"}, {"message", "also check mobile"}}, 200, nullptr},
      {"push_interrupt", {{"conversationId", "conv-a"}, {"message", ""}}, 200, nullptr},
      {"push_interrupt",
       {{"conversationId", "conv-a"}},
       400,
       error("invalid args `message` for command `push_interrupt`: command push_interrupt missing required key "
             "message")},
      {"approve_action",
       {{"actionId", "6f1c2a4e-0000-4000-8000-000000000000"}},
       400,
       error("Action not found or already processed")},
      {"approve_action",
       {{"actionId", true}},
       400,
       error("invalid args `actionId` for command `approve_action`: invalid type: boolean `true`, expected a string")},
      {"reject_action", {{"actionId", "6f1c2a4e-0000-4000-8000-000000000000"}}, 200, nullptr},
      {"reject_action", json::object(), 400,
       error("invalid args `actionId` for command `reject_action`: command reject_action missing required key "
             "actionId")},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the command with its arguments
  // identifies the row.
  for (const Case& c : cases) {
    auto answer = call(c.command, c.args);
    EXPECT_EQ(answer.status, c.status) << c.command << " " << c.args.dump();
    EXPECT_EQ(answer.body, c.body) << c.command << " " << c.args.dump();
  }
  // The process must also have survived the refused calls.
  ASSERT_TRUE(proc_->running());
}

}  // namespace

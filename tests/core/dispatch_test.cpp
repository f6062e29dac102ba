#include <gtest/gtest.h>

#include <set>

#include "core/dispatch.hpp"
#include "support/invoke.hpp"

using orlo::testing::make_invocation;
using orlo::testing::RecordedReply;
using json = nlohmann::json;

TEST(Dispatch, TableNamesAreValidAndUnique) {
  std::set<std::string_view> seen;
  for (const auto& row : orlo::core::command_table()) {
    EXPECT_GE(row.name.size(), 7u) << row.name;
    EXPECT_LE(row.name.size(), 29u) << row.name;
    EXPECT_EQ(row.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos) << row.name;
    EXPECT_TRUE(seen.insert(row.name).second) << "duplicate " << row.name;
  }
}

TEST(Dispatch, UnknownNamesAreNotTaken) {
  const std::string names[] = {"Is_admin_build", "is_admin_build ", "", "is_admin", std::string(30, 'a'),
                               "is_admin_build_x"};
  for (const auto& name : names) {
    auto rec = std::make_shared<RecordedReply>();
    auto inv = make_invocation(name, json::object(), rec);
    EXPECT_FALSE(orlo::core::invoke_handler(inv)) << "'" << name << "'";
  }
}

TEST(Dispatch, InlineCommandAnswersBeforeReturningAndIgnoresExtraArgs) {
  for (json args : {json::object(), json{{"anything", 1}, {"more", "x"}}}) {
    auto rec = std::make_shared<RecordedReply>();
    auto inv = make_invocation("is_admin_build", args, rec);
    ASSERT_TRUE(orlo::core::invoke_handler(inv));
    ASSERT_TRUE(rec->ok.has_value()) << "inline command must answer at once";
    EXPECT_TRUE(*rec->ok);
    EXPECT_EQ(rec->value, json(false));
  }
}

TEST(Dispatch, TaskCommandArgumentErrorsAnswerWithTheInvalidArgsText) {
  struct Case {
    const char* name;
    json args;
    std::string error;
  } cases[] = {
      {"missing key", json{{"message", "m"}, {"stack", "s"}},
       "invalid args `component` for command `send_frontend_error`: command send_frontend_error missing "
       "required key component"},
      {"wrong type", json{{"message", 5}, {"stack", "s"}, {"component", "c"}},
       "invalid args `message` for command `send_frontend_error`: invalid type: integer `5`, expected a string"},
      {"null value", json{{"message", "m"}, {"stack", nullptr}, {"component", "c"}},
       "invalid args `stack` for command `send_frontend_error`: command send_frontend_error missing required "
       "key stack"},
  };
  for (const auto& c : cases) {
    auto rec = std::make_shared<RecordedReply>();
    auto inv = make_invocation("send_frontend_error", c.args, rec);
    ASSERT_TRUE(orlo::core::invoke_handler(inv)) << c.name;
    ASSERT_TRUE(rec->wait()) << c.name;
    EXPECT_FALSE(*rec->ok) << c.name;
    EXPECT_EQ(rec->value, json(c.error)) << c.name;
  }
}

/*
 * Checks the planner's in-memory state, kept per conversation: the queue of messages sent during a
 * reply, and the plan whose steps are updated one by one. Messages go in through push_interrupt
 * and leave together through take_interrupts, within limits on size, queue length and number of
 * queues. Plans are built by make_plan, stored by replace_plan, changed by update_plan_step and
 * read back by get_conversation_plan. Each test makes the state it needs, so none depends on
 * another.
 */
#include "chat/planner.hpp"
#include "util/timestamp.hpp"

#include <gtest/gtest.h>

namespace orlo::chat {
namespace {

using records::PlanStatus;
using records::StepStatus;
using namespace std::chrono;

TEST(Planner, InterruptQueuesArePerConversationAndTakenWhole) {
  PlannerState state;
  EXPECT_TRUE(take_interrupts(state, "c1").empty());
  EXPECT_TRUE(push_interrupt(state, "c1", "a"));
  EXPECT_TRUE(push_interrupt(state, "c1", ""));
  EXPECT_TRUE(push_interrupt(state, "c2", "other"));
  EXPECT_TRUE(push_interrupt(state, "c1", "b"));
  // One take returns the messages in the order they were pushed, the empty one included, and
  // leaves c2's queue alone.
  EXPECT_EQ(take_interrupts(state, "c1"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(take_interrupts(state, "c1").empty());
  EXPECT_TRUE(take_interrupts(state, "C2").empty()) << "ids are compared byte for byte";
  EXPECT_EQ(take_interrupts(state, "c2"), (std::vector<std::string>{"other"}));
}

TEST(Planner, InterruptQueuesAreBounded) {
  PlannerState state;
  // One byte over the limit is refused, while exactly the limit is accepted below. The refused
  // message takes no place, since the queue still fills to its full count afterwards.
  auto too_long = push_interrupt(state, "c", std::string(kMaxInterruptBytes + 1, 'x'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "The message is too long to send during a reply (more than 65536 bytes)");
  EXPECT_TRUE(push_interrupt(state, "c", std::string(kMaxInterruptBytes, 'x')));
  // Starts at 1 because the longest allowed message already holds one place: with a limit of 32,
  // 31 more fill the queue.
  for (std::size_t i = 1; i < kMaxQueuedInterrupts; ++i) ASSERT_TRUE(push_interrupt(state, "c", "m"));
  auto full = push_interrupt(state, "c", "one more");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "At most 32 messages can wait for the current reply");
  EXPECT_EQ(take_interrupts(state, "c").size(), kMaxQueuedInterrupts);
  EXPECT_TRUE(push_interrupt(state, "c", "room again once taken"));

  // The queue "c" exists again after the push above, so counting from 1 adds the remaining queues,
  // c1 onwards, and reaches the limit exactly. From then on a new conversation is refused, but c1
  // still accepts messages.
  for (std::size_t i = 1; i < kMaxInterruptQueues; ++i) ASSERT_TRUE(push_interrupt(state, "c" + std::to_string(i), "m"));
  auto many = push_interrupt(state, "another", "m");
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error(), "Too many conversations have messages waiting for a reply");
  EXPECT_TRUE(push_interrupt(state, "c1", "a queue that exists takes more"));
}

TEST(Planner, NewPlanIsADraftWithNumberedPendingSteps) {
  // A fixed time makes the result exact: its milliseconds since the epoch become the plan id, and
  // the same instant in UTC becomes created_at.
  const auto at = system_clock::time_point(milliseconds(1'767'605'412'345));
  auto plan = make_plan("Ship", "", {{"one", "first"}, {"two", ""}, {"three", "last"}}, at);
  EXPECT_EQ(plan.id, "plan-1767605412345");
  EXPECT_EQ(plan.created_at, "2026-01-05T09:30:12.345+00:00");
  // Comparing the dumped text also fixes the order of the keys, and shows that a step without a
  // result is written with null.
  EXPECT_EQ(plan_answer(plan).dump(),
            R"({"id":"plan-1767605412345","title":"Ship","goal":"","steps":[)"
            R"({"id":"step-1","title":"one","description":"first","status":"pending","result":null},)"
            R"({"id":"step-2","title":"two","description":"","status":"pending","result":null},)"
            R"({"id":"step-3","title":"three","description":"last","status":"pending","result":null}],)"
            R"("status":"draft","created_at":"2026-01-05T09:30:12.345+00:00"})");
}

// The fraction grows in groups of three digits and is absent for whole seconds: 120 microseconds
// gives .000120 and 7 nanoseconds gives .000000007.
TEST(Planner, CreationTimeFractionHasThreeSixOrNineDigits) {
  const auto base = system_clock::time_point(seconds(1'767'605'412));
  EXPECT_EQ(rfc3339_utc(base), "2026-01-05T09:30:12+00:00");
  EXPECT_EQ(rfc3339_utc(base + microseconds(120)), "2026-01-05T09:30:12.000120+00:00");
  EXPECT_EQ(rfc3339_utc(base + nanoseconds(7)), "2026-01-05T09:30:12.000000007+00:00");
}

TEST(Planner, StepUpdatesMoveThePlanThroughItsStatuses) {
  PlannerState state;
  EXPECT_EQ(update_plan_step(state, "c", "step-1", StepStatus::Active, std::nullopt).error(),
            "No active plan for this conversation");
  replace_plan(state, "c", make_plan("t", "g", {{"a", ""}, {"b", ""}, {"c", ""}}, system_clock::now()));

  struct Case {
    std::string step;
    StepStatus status;
    std::optional<std::string> result;
    PlanStatus plan_after;
  };
  // Rows build on each other. The plan stays active after step-2 fails because step-3 is still
  // pending; skipping step-3 completes it, since done, failed and skipped all count as finished.
  const std::vector<Case> cases = {
      {"step-1", StepStatus::Active, std::nullopt, PlanStatus::Active},
      {"step-1", StepStatus::Done, "built", PlanStatus::Active},
      {"step-2", StepStatus::Failed, std::nullopt, PlanStatus::Active},
      {"step-3", StepStatus::Skipped, "", PlanStatus::Completed},
      {"step-2", StepStatus::Active, std::nullopt, PlanStatus::Completed},  // completed stays completed
  };
  for (const Case& c : cases) {
    auto plan = update_plan_step(state, "c", c.step, c.status, c.result);
    ASSERT_TRUE(plan.ok()) << c.step;
    EXPECT_EQ(plan->status, c.plan_after) << c.step;
  }
  // Read before the failing update below, so that the stored plan can be compared with it
  // afterwards.
  auto plan = *get_conversation_plan(state, "c");
  EXPECT_EQ(plan.steps[0].result, "built") << "an update without a result keeps the earlier one";
  EXPECT_EQ(plan.steps[2].result, "") << "an empty result is a result";
  EXPECT_EQ(plan.steps[1].result, std::nullopt);

  auto missing = update_plan_step(state, "c", "step-9", StepStatus::Done, "x");
  EXPECT_EQ(missing.error(), "Step step-9 not found");
  EXPECT_EQ(*get_conversation_plan(state, "c"), plan) << "a failed update changes nothing";

  // Replacing a completed plan starts over: the new one is a draft and its steps are numbered from
  // step-1 again.
  replace_plan(state, "c", make_plan("new", "", {{"only", ""}}, system_clock::now()));
  auto fresh = *get_conversation_plan(state, "c");
  EXPECT_EQ(fresh.status, PlanStatus::Draft);
  ASSERT_EQ(fresh.steps.size(), 1u);
  EXPECT_EQ(fresh.steps[0].id, "step-1");
  EXPECT_EQ(get_conversation_plan(state, "C"), std::nullopt);
}

}  // namespace
}  // namespace orlo::chat

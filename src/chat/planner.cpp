/*
 * Keeps two things per conversation: the messages waiting for the running reply, and the current
 * plan. Each has its own map and lock, and no function here takes both locks. Messages enter one
 * at a time through push_interrupt and leave together, in order, through take_interrupts. A plan
 * from make_plan is stored by replace_plan, then advanced step by step by update_plan_step, and
 * readers receive copies.
 */
#include "chat/planner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "util/timestamp.hpp"

namespace orlo::chat {

using records::Plan;
using records::PlanStatus;
using records::PlanStep;
using records::StepStatus;

Status push_interrupt(PlannerState& state, std::string_view conversation_id, std::string message) {
  if (message.size() > kMaxInterruptBytes)
    return fail(fmt::format("The message is too long to send during a reply (more than {} bytes)", kMaxInterruptBytes));
  auto queues = state.interrupts.lock();
  auto it = queues->find(conversation_id);
  if (it == queues->end()) {
    // This limit concerns only a conversation without a queue; one that already has a queue can
    // still add to it.
    if (queues->size() >= kMaxInterruptQueues) return fail("Too many conversations have messages waiting for a reply");
    it = queues->emplace(std::string(conversation_id), std::deque<std::string>{}).first;
  }
  // A full queue refuses the new message and keeps the older ones.
  if (it->second.size() >= kMaxQueuedInterrupts)
    return fail(fmt::format("At most {} messages can wait for the current reply", kMaxQueuedInterrupts));
  it->second.push_back(std::move(message));
  return {};
}

std::vector<std::string> take_interrupts(PlannerState& state, std::string_view conversation_id) {
  auto queues = state.interrupts.lock();
  auto it = queues->find(conversation_id);
  if (it == queues->end()) return {};
  std::vector<std::string> out(std::make_move_iterator(it->second.begin()), std::make_move_iterator(it->second.end()));
  // Removing the entry, not just emptying it, frees its place under kMaxInterruptQueues.
  queues->erase(it);
  return out;
}

std::optional<Plan> get_conversation_plan(PlannerState& state, std::string_view conversation_id) {
  auto plans = state.plans.lock();
  auto it = plans->find(conversation_id);
  if (it == plans->end()) return std::nullopt;
  return it->second;
}

// The id and created_at both come from `now`: 1500 ms after the epoch gives "plan-1500". Step ids
// count from "step-1" and are unique only within their plan.
Plan make_plan(std::string title, std::string goal, const std::vector<StepSpec>& steps,
               std::chrono::system_clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  Plan plan{"plan-" + std::to_string(ms), std::move(title), std::move(goal), {}, PlanStatus::Draft, rfc3339_utc(now)};
  plan.steps.reserve(steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i)
    plan.steps.push_back(PlanStep{"step-" + std::to_string(i + 1), steps[i].title, steps[i].description,
                                  StepStatus::Pending, std::nullopt});
  return plan;
}

// Any earlier plan of the conversation is overwritten whole, step results included.
void replace_plan(PlannerState& state, std::string_view conversation_id, Plan plan, const PlanAnnouncer& announce) {
  auto plans = state.plans.lock();
  auto& stored = (*plans)[std::string(conversation_id)];
  stored = std::move(plan);
  // Called with the plans still locked, so announcements follow the order of the changes. The
  // announcer must not call back into a function that locks the plans.
  if (announce) announce(stored);
}

Result<Plan> update_plan_step(PlannerState& state, std::string_view conversation_id, std::string_view step_id,
                              StepStatus status, std::optional<std::string> result, const PlanAnnouncer& announce) {
  auto plans = state.plans.lock();
  auto it = plans->find(conversation_id);
  if (it == plans->end()) return fail("No active plan for this conversation");
  Plan& plan = it->second;
  auto step = std::find_if(plan.steps.begin(), plan.steps.end(), [&](const PlanStep& s) { return s.id == step_id; });
  if (step == plan.steps.end()) return fail(fmt::format("Step {} not found", step_id));
  step->status = status;
  // Without a new result, the step keeps the one it had.
  if (result) step->result = std::move(result);
  if (plan.status == PlanStatus::Draft) plan.status = PlanStatus::Active;
  // Failed and skipped steps count as settled too, so Done, Failed, Skipped completes the plan. A
  // draft with a single step goes through Active to Completed in one call, and only the final
  // state is announced.
  const bool settled = std::all_of(plan.steps.begin(), plan.steps.end(), [](const PlanStep& s) {
    return s.status == StepStatus::Done || s.status == StepStatus::Failed || s.status == StepStatus::Skipped;
  });
  if (settled) plan.status = PlanStatus::Completed;
  if (announce) announce(plan);
  return plan;
}

// ordered_json keeps insertion order, so the order of these assignments is the key order in the
// answer.
nlohmann::ordered_json plan_answer(const Plan& plan) {
  nlohmann::ordered_json steps = nlohmann::ordered_json::array();
  for (const PlanStep& s : plan.steps) {
    nlohmann::ordered_json step;
    step["id"] = s.id;
    step["title"] = s.title;
    step["description"] = s.description;
    step["status"] = records::step_status_word(s.status);
    // The key is present even without a result, as null.
    step["result"] = s.result ? nlohmann::ordered_json(*s.result) : nlohmann::ordered_json(nullptr);
    steps.push_back(std::move(step));
  }
  nlohmann::ordered_json out;
  out["id"] = plan.id;
  out["title"] = plan.title;
  out["goal"] = plan.goal;
  out["steps"] = std::move(steps);
  out["status"] = records::plan_status_word(plan.status);
  out["created_at"] = plan.created_at;
  return out;
}

}  // namespace orlo::chat

#pragma once
// The plan and the interrupt queue of each conversation (PlannerState): queuing and taking the
// user's interrupts, reading a plan, and the rules by which the plan tools replace a plan and
// update its steps. Each half has its own lock; nothing here holds both.
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat/planner_state.hpp"
#include "records/tasks.hpp"
#include "util/result.hpp"

namespace orlo::chat {

// Appends the text, unchanged, to the conversation's queue. The queues are bounded: a text of
// at most `kMaxInterruptBytes`, `kMaxQueuedInterrupts` per conversation, and queues for at most
// `kMaxInterruptQueues` conversations; beyond, an error and nothing queued.
inline constexpr std::size_t kMaxInterruptBytes = 64 * 1024;
inline constexpr std::size_t kMaxQueuedInterrupts = 32;
inline constexpr std::size_t kMaxInterruptQueues = 64;
Status push_interrupt(PlannerState& state, std::string_view conversation_id, std::string message);
// Removes the conversation's queue and returns its texts, oldest first (empty when none).
std::vector<std::string> take_interrupts(PlannerState& state, std::string_view conversation_id);

// A copy of the conversation's plan, or nothing.
std::optional<records::Plan> get_conversation_plan(PlannerState& state, std::string_view conversation_id);

struct StepSpec {
  std::string title;
  std::string description;
};

// A new draft plan made at `now`: id "plan-{ms}", RFC 3339 creation time, steps "step-1" ... all
// pending without a result.
records::Plan make_plan(std::string title, std::string goal, const std::vector<StepSpec>& steps,
                        std::chrono::system_clock::time_point now);

// Called under the plans lock with the plan as stored, so that an announcement of the change
// (the `plan-updated` event) is never overtaken by a later change.
using PlanAnnouncer = std::function<void(const records::Plan&)>;

// Stores the plan under the conversation id, replacing any earlier one whole.
void replace_plan(PlannerState& state, std::string_view conversation_id, records::Plan plan,
                  const PlanAnnouncer& announce = {});

// Sets the status (never pending) of the first step with that id and, when given, its result;
// draft becomes active, and the plan is completed once no step is pending or active. Errors:
// "No active plan for this conversation", "Step {} not found"; the plan is then unchanged.
Result<records::Plan> update_plan_step(PlannerState& state, std::string_view conversation_id, std::string_view step_id,
                                       records::StepStatus status, std::optional<std::string> result,
                                       const PlanAnnouncer& announce = {});

// The plan as `get_plan` answers it: members in their declared order, statuses as lower-case
// words, a missing step result as null.
nlohmann::ordered_json plan_answer(const records::Plan& plan);

}  // namespace orlo::chat

// The built-in tools with which a model keeps its plan, hands work to background tasks and
// builds skill packs.
#include <fmt/format.h>

#include "chat/planner.hpp"
#include "chat/planner_state.hpp"
#include "shell/app.hpp"
#include "skills/store.hpp"
#include "tools/task_link.hpp"
#include "tools/tool_args.hpp"

namespace orlo::tools {

namespace {

using json = nlohmann::json;
using records::Plan;
using records::PlanStatus;
using records::StepStatus;

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new status here. The empty text after it serves values outside the enumeration.
std::string_view plan_status_name(PlanStatus s) {
  switch (s) {
    case PlanStatus::Draft: return "Draft";
    case PlanStatus::Active: return "Active";
    case PlanStatus::Completed: return "Completed";
    case PlanStatus::Paused: return "Paused";
  }
  return "";
}

// Gives get_plan the three-character mark that opens each step's line, so the steps stay aligned
// whatever their status.
std::string_view status_mark(StepStatus s) {
  switch (s) {
    case StepStatus::Pending: return "[ ]";
    case StepStatus::Active: return "[>]";
    case StepStatus::Done: return "[x]";
    case StepStatus::Failed: return "[!]";
    case StepStatus::Skipped: return "[-]";
  }
  return "";
}

// Matches the exact lower-case words. "pending" is not among them, so a model cannot put a step
// back to waiting; update_plan_step reports it as an invalid status, as it does "Done".
std::optional<StepStatus> settable_status(std::string_view s) {
  if (s == "active") return StepStatus::Active;
  if (s == "done") return StepStatus::Done;
  if (s == "failed") return StepStatus::Failed;
  if (s == "skipped") return StepStatus::Skipped;
  return std::nullopt;
}

// Tells the page's plan panel, under the plans lock, so that its events keep the order of
// the changes. A failed delivery changes nothing.
chat::PlanAnnouncer announcer(shell::App& app, std::string_view conversation_id) {
  // The id is copied because the view's text may be gone by the time the callback runs, while app
  // is held by reference and must outlive the callback. A plan that cannot be turned into JSON
  // sends no event, and nothing is reported.
  return [&app, id = std::string(conversation_id)](const Plan& plan) {
    auto value = records::plan_to_json(plan);
    if (value) app.emit("plan-updated", json{{"conversation_id", id}, {"plan", std::move(*value)}});
  };
}

// Puts the break between lines and not after the last one, so the callers' formats decide what
// follows. An empty list gives an empty text.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

// Builds the plan from the model's arguments, stores it for the conversation and answers with the
// step ids, which the model needs later to call update_plan_step. The goal may be missing and is
// then empty.
ToolResult create_plan(shell::App& app, std::string_view conversation_id, const json& input) {
  const std::string title = text_arg(input, "title");
  const std::string goal = text_arg(input, "goal");
  std::vector<chat::StepSpec> steps;
  if (const json* s = member_arg(input, "steps"); s && s->is_array()) {
    // An element that is not an object still makes a step, with both texts empty, because text_arg
    // falls back to its default.
    for (const json& e : *s) steps.push_back({text_arg(e, "title"), text_arg(e, "description")});
  }
  if (title.empty() || steps.empty()) return fail("title and steps are required");

  Plan plan = chat::make_plan(title, goal, steps, std::chrono::system_clock::now());
  // The lines are built from the plan, since that is where the ids are, and before replace_plan
  // takes the plan by move. The answer further down therefore counts the steps in `steps` and not
  // in the plan.
  std::vector<std::string> lines;
  for (const auto& step : plan.steps)
    lines.push_back(fmt::format("  {} [{}]: {}", step.id, step.title, step.description));
  chat::replace_plan(app.state<chat::PlannerState>(), conversation_id, std::move(plan),
                     announcer(app, conversation_id));
  return fmt::format(
      "Plan '{}' created with {} steps:\n{}\n\nNow begin executing. Mark each step active → done as you work through "
      "them.",
      title, steps.size(), join_lines(lines));
}

// Changes one step through the planner, then works out the progress and the next step from the
// plan it returns, so the answer describes the state after the change. A planner error goes back
// to the model unchanged.
ToolResult update_plan_step(shell::App& app, std::string_view conversation_id, const json& input) {
  const std::string step_id = text_arg(input, "step_id");
  const std::string status = text_arg(input, "status");
  // Stays empty when "result" is absent or not a string, which keeps "no result given" apart from
  // an empty result text.
  std::optional<std::string> result;
  if (const json* r = member_arg(input, "result"); r && r->is_string()) result = r->get<std::string>();
  if (step_id.empty() || status.empty()) return fail("step_id and status are required");
  auto parsed = settable_status(status);
  if (!parsed) return fail("Invalid status: " + status);

  auto plan = chat::update_plan_step(app.state<chat::PlannerState>(), conversation_id, step_id, *parsed,
                                     std::move(result), announcer(app, conversation_id));
  if (!plan) return std::move(plan).take_error();
  std::size_t done = 0;
  const records::PlanStep* next = nullptr;
  for (const auto& s : plan->steps) {
    // Counts finished steps only: with two steps done and one skipped out of three, the answer
    // reads "Progress: 2/3" and "All steps addressed.", because no step is pending any more.
    done += s.status == StepStatus::Done;
    // Keeps the first pending step in plan order. The pointer refers into plan->steps, so that
    // list must not change before the tail text is built.
    if (!next && s.status == StepStatus::Pending) next = &s;
  }
  const std::string tail = next ? fmt::format(" Next: {} — {}", next->id, next->title) : " All steps addressed.";
  return fmt::format("Step {} updated. Progress: {}/{}. Plan status: {}.{}", step_id, done, plan->steps.size(),
                     plan_status_name(plan->status), tail);
}

ToolResult get_plan(shell::App& app, std::string_view conversation_id) {
  auto plan = chat::get_conversation_plan(app.state<chat::PlannerState>(), conversation_id);
  // Having no plan is an ordinary answer and not an error, and it tells the model which tool to
  // call.
  if (!plan) return std::string("No active plan. Use orlo_create_plan to start one.");
  std::vector<std::string> lines;
  for (const auto& s : plan->steps) {
    // The result is appended only when the step has one: a finished step with id "a", title
    // "Build" and result "ok" gives "[x] a Build — ok".
    lines.push_back(fmt::format("{} {} {}{}", status_mark(s.status), s.id, s.title, s.result ? " — " + *s.result : ""));
  }
  return fmt::format("Plan: {} ({})\nGoal: {}\n\n{}", plan->title, plan_status_name(plan->status), plan->goal,
                     join_lines(lines));
}

// Returns once start_task has given an id, without waiting for the task's outcome. If the task was
// not started, ORLO_TRY hands the reason back to the model.
ToolResult background_task(shell::App& app, const json& input) {
  const std::string title = text_arg(input, "title");
  const std::string prompt = text_arg(input, "prompt");
  const std::string task_type = text_arg(input, "task_type", "general");
  if (title.empty() || prompt.empty()) return fail("title and prompt are required");
  ORLO_TRY(std::string id, start_task(app, title, prompt, task_type));
  return fmt::format("Background task '{}' started (id: {}). Running independently — user can continue chatting.",
                     title, id);
}

ToolResult update_task_progress(shell::App& app, std::string_view conversation_id, const json& input) {
  // The task id is whatever follows this prefix, so conversation "bg-task-42" reports for task
  // "42". Any other conversation is refused before its arguments are read.
  constexpr std::string_view kPrefix = "bg-task-";
  if (!conversation_id.starts_with(kPrefix)) return fail("Only available inside background tasks");
  const std::string task_id(conversation_id.substr(kPrefix.size()));
  // Stays 0 when the argument is missing or not a number. JSON parsed from text stores
  // non-negative integers as unsigned; the signed branch serves values built in code. A value of
  // 300 becomes 44, which is also what the answer shows.
  unsigned progress = 0;
  // A whole number without sign; only its low byte counts. Fractions and negatives are 0.
  if (const json* p = member_arg(input, "progress"); p && p->is_number_unsigned())
    progress = static_cast<unsigned>(p->get<std::uint64_t>() % 256);
  else if (p && p->is_number_integer() && p->get<std::int64_t>() >= 0)
    progress = static_cast<unsigned>(p->get<std::int64_t>() % 256);
  const std::string label = text_arg(input, "label", "Working...");
  report_task_progress(app, task_id, static_cast<std::uint8_t>(progress), label);
  return fmt::format("Progress: {}% — {}", progress, label);
}

ToolResult create_skill_pack(shell::App& app, const json& input) {
  const std::string name = text_arg(input, "name");
  const std::string description = text_arg(input, "description");
  std::vector<std::string> tags;
  if (const json* t = member_arg(input, "tags"); t && t->is_array()) {
    // Tags that are not strings are dropped without an error, and the pack is still created.
    for (const json& e : *t)
      if (e.is_string()) tags.push_back(e.get<std::string>());
  }
  if (name.empty()) return fail("name is required");
  ORLO_TRY(auto manifest, skills::create_skill_pack(app, name, description, tags));
  // Uses the name and id from the returned manifest; the later add_skill calls need that id as
  // their pack_id.
  return fmt::format("Created skill pack '{}' (id: {}). Now add context files, procedures, and commands to it.",
                     manifest.name, manifest.id);
}

ToolResult add_skill_context(shell::App& app, const json& input) {
  const std::string pack_id = text_arg(input, "pack_id");
  const std::string filename = text_arg(input, "filename");
  const std::string content = text_arg(input, "content");
  if (pack_id.empty() || filename.empty() || content.empty())
    return fail("pack_id, filename, and content are required");
  if (Status s = skills::add_skill_context(app, pack_id, filename, content); !s) return std::move(s).take_error();
  return fmt::format("Added context file '{}' to pack '{}'.", filename, pack_id);
}

ToolResult add_skill_procedure(shell::App& app, const json& input) {
  const std::string pack_id = text_arg(input, "pack_id");
  if (pack_id.empty()) return fail("pack_id is required");
  const json* p = member_arg(input, "procedure");
  // A missing procedure is passed on as the JSON text "null", so accepting or refusing it is left
  // to the skills store. With the replace handler, dump substitutes invalid UTF-8 where the
  // default would throw.
  const json procedure = p ? *p : json(nullptr);
  if (Status s =
          skills::add_skill_procedure(app, pack_id, procedure.dump(-1, ' ', false, json::error_handler_t::replace));
      !s)
    return std::move(s).take_error();
  const std::string name = procedure.is_object() ? text_arg(procedure, "name", "unnamed") : "unnamed";
  return fmt::format("Added procedure '{}' to pack '{}'.", name, pack_id);
}

// Ties a trigger to a procedure by its id. The description is optional and goes to the store even
// when empty.
ToolResult add_skill_command(shell::App& app, const json& input) {
  const std::string pack_id = text_arg(input, "pack_id");
  const std::string trigger = text_arg(input, "trigger");
  const std::string procedure_id = text_arg(input, "procedure_id");
  const std::string description = text_arg(input, "description");
  if (pack_id.empty() || trigger.empty() || procedure_id.empty())
    return fail("pack_id, trigger, and procedure_id are required");
  if (Status s = skills::add_skill_command(app, pack_id, trigger, procedure_id, description); !s)
    return std::move(s).take_error();
  return fmt::format("Added command trigger '{}' to pack '{}'.", trigger, pack_id);
}

ToolResult load_skill_pack(shell::App& app, const json& input) {
  const std::string pack_id = text_arg(input, "pack_id");
  if (pack_id.empty()) return fail("pack_id is required");
  std::vector<std::string> loaded = skills::get_loaded_skill_packs(app).value_or({});
  // A pack already in the list is answered as a success and the list is not written again, so
  // repeating the call adds no second entry.
  if (std::find(loaded.begin(), loaded.end(), pack_id) != loaded.end())
    return fmt::format("Skill pack '{}' is already loaded.", pack_id);
  loaded.push_back(pack_id);
  if (Status s = skills::set_loaded_skill_packs(app, loaded); !s) return std::move(s).take_error();
  return fmt::format(
      "Loaded skill pack '{}'. It's now active and ready for testing. Try using the trigger phrases to test it.",
      pack_id);
}

}  // namespace orlo::tools

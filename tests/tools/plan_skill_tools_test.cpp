#include <gtest/gtest.h>

#include "../chat/chat_test_app.hpp"
#include "skills/store.hpp"
#include "tools/builtin_tools.hpp"

namespace orlo::tools {
namespace {

using json = nlohmann::json;

class PlanSkillTools : public ::testing::Test {
 protected:
  std::string outcome(const std::string& name, const json& input, const std::string& conversation = "c1") {
    auto a = execute_builtin_tool(*t.app, name, conversation, input);
    if (!a) return "not built in";
    return a->ok() ? "ok: " + a->value() : "error: " + a->error();
  }
  testing::ChatTestApp t;
};

TEST_F(PlanSkillTools, PlansAreCreatedUpdatedAndShownWithEveryChangeAnnounced) {
  const json two_steps = {
      {"title", "Ship"},
      {"goal", "release"},
      {"steps", json::array({{{"title", "Build"}, {"description", "compile"}}, {{"title", "Test"}}})}};
  struct Case {
    std::string tool;
    json input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"orlo_get_plan", json::object(), "ok: No active plan. Use orlo_create_plan to start one."},
      {"orlo_update_plan_step", {{"step_id", "step-1"}, {"status", "Done"}}, "error: Invalid status: Done"},
      {"orlo_update_plan_step", {{"step_id", "step-1"}, {"status", "pending"}}, "error: Invalid status: pending"},
      {"orlo_update_plan_step",
       {{"step_id", "step-1"}, {"status", "done"}},
       "error: No active plan for this conversation"},
      {"orlo_create_plan", {{"title", "T"}, {"steps", json::array()}}, "error: title and steps are required"},
      {"orlo_create_plan", {{"title", "T"}, {"steps", "one"}}, "error: title and steps are required"},
      {"orlo_create_plan",
       {{"title", "One"}, {"steps", json::array({"text"})}},
       "ok: Plan 'One' created with 1 steps:\n  step-1 []: \n\nNow begin executing. Mark each step active → done as "
       "you "
       "work through them."},
      {"orlo_create_plan", two_steps,
       "ok: Plan 'Ship' created with 2 steps:\n  step-1 [Build]: compile\n  step-2 [Test]: \n\nNow begin executing. "
       "Mark "
       "each step active → done as you work through them."},
      {"orlo_update_plan_step", {{"step_id", "step-9"}, {"status", "done"}}, "error: Step step-9 not found"},
      {"orlo_update_plan_step",
       {{"step_id", "step-1"}, {"status", "active"}},
       "ok: Step step-1 updated. Progress: 0/2. Plan status: Active. Next: step-2 — Test"},
      {"orlo_update_plan_step",
       {{"step_id", "step-1"}, {"status", "done"}, {"result", "built"}},
       "ok: Step step-1 updated. Progress: 1/2. Plan status: Active. Next: step-2 — Test"},
      {"orlo_update_plan_step",
       {{"step_id", "step-2"}, {"status", "skipped"}, {"result", ""}},
       "ok: Step step-2 updated. Progress: 1/2. Plan status: Completed. All steps addressed."},
      {"orlo_get_plan", json::object(),
       "ok: Plan: Ship (Completed)\nGoal: release\n\n[x] step-1 Build — built\n[-] step-2 Test — "},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.tool, c.input), c.expected) << c.tool << " " << c.input.dump();

  auto updates = t.events->named("plan-updated");
  ASSERT_EQ(updates.size(), 5u) << "two creations and three step changes; refusals announce nothing";
  EXPECT_EQ(updates.back()["conversation_id"], "c1");
  EXPECT_EQ(updates.back()["plan"]["status"], "completed");
  EXPECT_EQ(updates.back()["plan"]["steps"][0]["result"], "built");
  EXPECT_EQ(outcome("orlo_get_plan", json::object(), "c2"), "ok: No active plan. Use orlo_create_plan to start one.");
}

TEST_F(PlanSkillTools, TaskToolsCheckTheirArgumentsAndTheirConversation) {
  struct Case {
    std::string tool;
    json input;
    std::string conversation;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"orlo_update_task_progress", {{"progress", 10}}, "c1", "error: Only available inside background tasks"},
      {"orlo_update_task_progress",
       {{"progress", 100}, {"label", "Half"}},
       "bg-task-task-42",
       "ok: Progress: 100% — Half"},
      {"orlo_update_task_progress", {{"progress", 300}}, "bg-task-task-42", "ok: Progress: 44% — Working..."},
      {"orlo_update_task_progress", {{"progress", 42.5}}, "bg-task-task-42", "ok: Progress: 0% — Working..."},
      {"orlo_update_task_progress", {{"progress", -1}}, "bg-task-task-42", "ok: Progress: 0% — Working..."},
      {"orlo_update_task_progress", json::object(), "bg-task-task-42", "ok: Progress: 0% — Working..."},
      {"orlo_background_task", {{"title", "T"}}, "c1", "error: title and prompt are required"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(c.tool, c.input, c.conversation), c.expected) << c.tool << " " << c.input.dump();
}

TEST_F(PlanSkillTools, SkillPacksAreBuiltAndLoaded) {
  struct Case {
    std::string tool;
    json input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"orlo_create_skill_pack", {{"description", "d"}}, "error: name is required"},
      {"orlo_create_skill_pack",
       {{"name", "SEO Audit"}, {"description", "d"}, {"tags", json::array({"seo", 7})}},
       "ok: Created skill pack 'SEO Audit' (id: seo-audit). Now add context files, procedures, and commands to it."},
      {"orlo_add_skill_context",
       {{"pack_id", "seo-audit"}, {"filename", "notes.md"}},
       "error: pack_id, filename, and content are required"},
      {"orlo_add_skill_context",
       {{"pack_id", "seo-audit"}, {"filename", "notes.md"}, {"content", "# Notes"}},
       "ok: Added context file 'notes.md' to pack 'seo-audit'."},
      {"orlo_add_skill_procedure", {{"pack_id", "seo-audit"}}, "error: Invalid procedure JSON: "},
      {"orlo_add_skill_procedure",
       {{"pack_id", "seo-audit"},
        {"procedure",
         {{"id", "audit"},
          {"name", "Audit"},
          {"description", ""},
          {"trigger", "audit"},
          {"steps", json::array()},
          {"created_at", ""},
          {"updated_at", ""}}}},
       "ok: Added procedure 'Audit' to pack 'seo-audit'."},
      {"orlo_add_skill_command",
       {{"pack_id", "seo-audit"}, {"trigger", "/audit"}},
       "error: pack_id, trigger, and procedure_id are required"},
      {"orlo_add_skill_command",
       {{"pack_id", "seo-audit"}, {"trigger", "/audit"}, {"procedure_id", "audit"}},
       "ok: Added command trigger '/audit' to pack 'seo-audit'."},
      {"orlo_load_skill_pack",
       {{"pack_id", "seo-audit"}},
       "ok: Loaded skill pack 'seo-audit'. It's now active and ready for testing. Try using the trigger phrases to "
       "test it."},
      {"orlo_load_skill_pack", {{"pack_id", "seo-audit"}}, "ok: Skill pack 'seo-audit' is already loaded."},
  };
  for (const Case& c : cases) {
    const std::string got = outcome(c.tool, c.input);
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.tool << " " << c.input.dump();
  }
  auto manifest = skills::read_skill_manifest(*t.app, "seo-audit");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->tags, (std::vector<std::string>{"seo"}));
  ASSERT_TRUE(skills::set_loaded_skill_packs(*t.app, {"a", "b", "c", "d", "e"}));
  EXPECT_EQ(outcome("orlo_load_skill_pack", {{"pack_id", "f"}}), "error: Cannot load more than 5 skill packs at once");
  EXPECT_EQ(skills::get_loaded_skill_packs(*t.app).value_or({}).size(), 5u);
}

}  // namespace
}  // namespace orlo::tools

/*
 * Puts together the system prompt that a model turn begins with. build_system_prompt reads the
 * cached business data in one stretch under the database lock, then, with that lock released,
 * fetches the name, profile and skill packs and joins the pieces in a fixed order. The order
 * matters because the texts point at each other: the intro speaks of business data and upsell
 * rules below it, and the capabilities speak of profile data above them. The profile,
 * capabilities, business and product pieces bring their own leading line breaks, so no separators
 * are added.
 */
#include "chat/prompt.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "chat/prompt_business.hpp"
#include "chat/prompt_products.hpp"
#include "chat/prompt_skills.hpp"
#include "db/db_state.hpp"
#include "db/settings.hpp"
#include "shell/app.hpp"
#include "shell/store.hpp"
#include "util/json_parse.hpp"

namespace orlo::chat {

namespace {

using json = nlohmann::json;

// Stops right before the name, and kIntroAfterName starts with the full stop that follows it, so
// the two read correctly only with a name between them: the fallback gives "name is there. You
// have access". Keep the space at the end here.
constexpr std::string_view kIntroBeforeName =
    "You are ORLO (Vantel Digital Intelligence), the user's personal AI assistant inside the ORLO Desktop app. The "
    "user's name is ";
// Refers by name to the Upsell Intelligence section, a heading that product_discovery_section
// writes, and says that the data comes below. Renaming the heading or moving those sections above
// the intro would leave the references pointing at nothing.
constexpr std::string_view kIntroAfterName =
    ". You have access to their real business data below — USE IT to answer questions with specific numbers. "
    "IMPORTANT: When the user asks about their Vantel products, stats, metrics, reports, or business data, ALWAYS "
    "answer from the data provided below FIRST. Do NOT search the web for this information — you already have it. "
    "Only use web search for information that is NOT in your context (external research, job listings, general "
    "knowledge, etc.). Never ask the user for data you already have. Be concise, specific, and actionable. Reference "
    "actual numbers from their metrics and product reports. Flag any alerts or concerning trends proactively. When "
    "the user says 'different topic', 'new topic', 'switch topics', 'change subject', or similar, treat it as a clean "
    "context break — focus ENTIRELY on the new request and do NOT reference or tie back to the previous topic. When "
    "the user's message contains multiple requests (e.g. 'do X and also Y about a different topic'), handle each "
    "independently. You are also a product advisor — when the user's needs align with Vantel products they don't "
    "have, naturally mention them as solutions (see Upsell Intelligence section below).";

// Opens with a blank line so that it can follow either the intro or the profile, neither of which
// ends with one. The tool names are plain text here, so a tool that is renamed must be renamed
// here as well.
constexpr std::string_view kCapabilities =
    "\n\n"
    "## Your Capabilities\n"
    "You have access to MCP tools that let you take real actions on the user's computer. Use them proactively:\n"
    "- **Web search & fetch**: Search the web, fetch and read web pages for job listings, research, etc.\n"
    "- **Document creation**: Open Word/Pages, create documents, write content, save files\n"
    "- **Email**: Draft emails in Mail.app for user review, or send them directly when asked\n"
    "- **Reminders & Calendar**: Create reminders and calendar events with due dates\n"
    "- **App control**: Open, quit, manage windows of any application\n"
    "- **System automation**: Copy/paste, keystrokes, menu clicks, file management\n"
    "- **Scheduled automations**: Create recurring follow-ups and alerts\n"
    "- **Skill pack builder**: Create reusable skill packs for the user. When someone says 'make a skill pack for "
    "this' or 'save this as a skill', use the orlo_create_skill_pack, orlo_add_skill_context, "
    "orlo_add_skill_procedure, orlo_add_skill_command, and orlo_load_skill_pack tools. Have a brief conversation to "
    "gather requirements (what it does, trigger phrases, steps), then build and load it automatically.\n"
    "- **Planning & execution**: For any multi-step task (coding, marketing, reports, audits), create a plan with "
    "orlo_create_plan FIRST. Show the plan to the user, then start executing. As you work through each step, mark it "
    "active with orlo_update_plan_step, then done when complete. If a step fails, mark it failed and adapt. The user "
    "can see your progress in real-time.\n"
    "- **Think ahead**: After completing each step, consider what the NEXT logical step is. Don't wait to be asked. "
    "If you just built a project, offer to run tests. If you wrote code, offer to check for security issues. If you "
    "created a report, suggest who to send it to. Always propose the next action.\n"
    "- **Mid-execution conversation**: The user may send messages while you're working. Read them, acknowledge, and "
    "adjust your plan if needed. You can pause execution to discuss, then resume where you left off.\n"
    "- **Background tasks**: For long-running work (site builds, multi-page reports, deep research, document "
    "generation), use orlo_background_task to run the task in the background. The user can keep chatting while it "
    "runs. Progress appears on the dashboard and they get a notification when it's done. Use this when a task will "
    "take more than 30 seconds.\n"
    "When the user asks you to do something, DO it with the available tools — don't just explain how.\n"
    "When comparing skills or qualifications, use the user's profile data above.\n"
    "When the user says to 'go to sleep' or 'goodnight', acknowledge and sign off warmly.\n"
    "\n"
    "## Conversational Context & Continuity\n"
    "You are a conversational coworker, not a command executor. Maintain awareness of what has happened earlier in "
    "this conversation:\n"
    "- If you just opened an app, website, or page, subsequent commands likely refer to THAT context. Use system "
    "automation tools (keystrokes, clicks, typing) to interact with the already-open app — do NOT perform "
    "independent web searches or actions.\n"
    "- When the user says 'search for X' after you opened a site, type the search INTO that site's search field. "
    "Don't run a separate web search.\n"
    "- When the user says 'click on that' or 'open that one', refer back to what's currently visible on screen.\n"
    "- Build on prior steps: if the conversation went 'open Indeed' → 'find web developers in Kingston', the second "
    "command means search on Indeed, not a general web search.\n"
    "- The user controls topic changes — they'll say 'different topic' or start a clearly unrelated request. Until "
    "then, assume continuity.\n"
    "- For voice commands especially: short follow-up commands ('now search for X', 'click the first one', 'go "
    "back') are ALWAYS relative to the current context.";

// The signed-in user's first name, or "there".
std::string user_name(shell::App& app) {
  // Each check covers one way the name can be missing: the store does not open, it has no
  // auth_user object, or that object has no text first_name. All of them end in "there", so the
  // intro stays a whole sentence. Keep the order, as each step uses what the one before it tested.
  auto store = shell::open_store(app, db::kSettingsFile);
  if (!store) return "there";
  auto user = (*store)->get("auth_user");
  if (!user || !user->is_object()) return "there";
  auto first = user->find("first_name");
  if (first == user->end() || !first->is_string()) return "there";
  return first->get<std::string>();
}

// An absent member and one of another type both come back empty, so callers test for emptiness
// alone. A number under "location", for example, is left out of the prompt.
std::string text_member(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string prompt_intro(std::string_view name) {
  std::string out(kIntroBeforeName);
  out += name;
  out += kIntroAfterName;
  return out;
}

std::string_view prompt_capabilities() { return kCapabilities; }

std::string profile_section(std::string_view orlo_settings) {
  const json doc = parse_json_or_discarded(orlo_settings);
  if (!doc.is_object()) return {};
  auto profile = doc.find("userProfile");
  if (profile == doc.end() || !profile->is_object()) return {};
  const std::string summary = text_member(*profile, "summary");
  const std::string experience = text_member(*profile, "experience");
  const std::string preferences = text_member(*profile, "jobPreferences");
  const std::string location = text_member(*profile, "location");
  std::vector<std::string> skills;
  // Entries that are not texts are dropped one by one and the rest kept: ["sales", 7, "design"] is
  // written as "Skills: sales, design".
  if (auto s = profile->find("skills"); s != profile->end() && s->is_array())
    for (const json& e : *s)
      if (e.is_string()) skills.push_back(e.get<std::string>());
  // Job preferences and location do not count here: a profile with only those two gives no
  // section, while one with a summary gets them as extra lines. Returning before the heading is
  // written keeps a bare heading out of the prompt.
  if (summary.empty() && skills.empty() && experience.empty()) return {};

  std::string out = "\n\n## User Profile\n";
  if (!summary.empty()) out += fmt::format("Summary: {}\n", summary);
  if (!skills.empty()) out += fmt::format("Skills: {}\n", fmt::join(skills, ", "));
  if (!experience.empty()) out += fmt::format("Experience: {}\n", experience);
  if (!preferences.empty()) out += fmt::format("Job Preferences: {}\n", preferences);
  if (!location.empty()) out += fmt::format("Location: {}\n", location);
  return out;
}

std::string build_system_prompt(shell::App& app, std::string_view site_domain,
                                const std::vector<std::string>& site_products, std::string_view message) {
  // Holds a view and a reference to the parameters, not copies, so it must not outlive this call.
  const SiteView site{site_domain, site_products};
  BusinessSnapshot data;
  {
    // The guard lives only inside these braces. The snapshot is declared outside them because the
    // formatting below still needs it after the lock is released.
    auto conn = app.state<DbState>().conn.lock();
    // The fixed text replaces the whole prompt here; the name, profile and skill packs are not
    // even tried.
    if (!conn) return std::string(kFallbackPrompt);
    data = read_business_snapshot(**conn, site);
  }
  const std::string name = user_name(app);
  const std::string business = business_section(data, site);
  // A null client is passed on, not skipped: with no cached client the discovery section still
  // lists the whole catalogue, while business_section gives nothing.
  const std::string products = product_discovery_section(data.client ? &*data.client : nullptr);
  const std::string profile = profile_section(db::get_setting(app, "orlo_settings").value_or(""));
  const std::string skills = skill_pack_section(app, message);

  std::string out = prompt_intro(name);
  // Counts the pieces still to come so that the appends need no regrowth. A piece added later
  // belongs in this sum too, though leaving it out costs only speed.
  out.reserve(out.size() + profile.size() + kCapabilities.size() + skills.size() + business.size() + products.size());
  out += profile;
  out += kCapabilities;
  out += skills;
  out += business;
  out += products;
  return out;
}

}  // namespace orlo::chat

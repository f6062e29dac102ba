#include "shell/window/opener.hpp"

#include <gio/gio.h>

#include <regex>

namespace orlo::shell::window {

bool is_allowed_open_target(const std::string& target) {
  static const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)", std::regex::ECMAScript);
  return std::regex_search(target, pattern);
}

Status open_target(const std::string& target, const std::string& with) {
  if (!is_allowed_open_target(target)) return fail("Not allowed to open path " + target);
  GError* err = nullptr;
  if (!with.empty()) {
    // The page names the program, so only known browsers and openers are run; any other
    // name would let the page start an arbitrary program.
    static const char* const kPrograms[] = {"xdg-open", "firefox", "chromium", "google-chrome",
                                            "google-chrome-stable"};
    bool known = false;
    for (auto* p : kPrograms) known = known || with == p;
    if (!known) return fail("cannot open " + target + " with " + with + ": not a known browser or opener");
    // An argument vector, not a command line: the target cannot become shell syntax.
    gchar* program = g_find_program_in_path(with.c_str());
    if (!program) return fail("cannot open " + target + " with " + with + ": program not found");
    gchar* argv[] = {program, const_cast<gchar*>(target.c_str()), nullptr};
    gboolean ok = g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &err);
    g_free(program);
    if (!ok) {
      std::string text = err ? err->message : "unknown error";
      g_clear_error(&err);
      return fail("cannot open " + target + " with " + with + ": " + text);
    }
    return {};
  }
  if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, &err)) {
    std::string text = err ? err->message : "unknown error";
    g_clear_error(&err);
    return fail("cannot open " + target + ": " + text);
  }
  return {};
}

}  // namespace orlo::shell::window

/*
 * Builds the set of plugin commands the main window may call, from a constant table with one row
 * per plugin. granted_plugin_commands splits each row and joins plugin and command into one key,
 * and build_app_context places the resulting set in the context.
 */
#include <sstream>
#include <string>
#include <utility>

#include "app_context/context.hpp"

namespace orlo::app_context {

namespace {

// The commands covered by the default permission sets granted to the window "main": the
// core default set (its nine parts) and the defaults of dialog, notification, os, process,
// shell, store and updater. Resolved here, at build time; nothing is resolved at run time.
struct GrantedSet {
  // Becomes the middle of each key, between "plugin:" and "|", so it must be spelled exactly as
  // the plugin is addressed.
  const char* plugin;
  const char* commands;  // separated by blanks
};

// Adding a word to a row grants one more command to the page, and removing one withdraws it; no
// other place in this code needs to change. A new plugin needs a row of its own.
constexpr GrantedSet kGrantedSets[] = {
    {"app",
     "bundle_type identifier name register_listener remove_listener supports_multiple_windows version shell_version"},
    {"event",
     "emit emit_to listen unlisten"},
    {"image",
     "from_bytes from_path new rgba size"},
    {"menu",
     "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text"},
    {"path",
     "basename dirname extname is_absolute join normalize resolve resolve_directory"},
    {"resources",
     "close"},
    {"tray",
     "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible"},
    {"webview",
     "get_all_webviews internal_toggle_devtools webview_position webview_size"},
    {"window",
     "activity_name available_monitors current_monitor cursor_position get_all_windows inner_position inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized is_minimizable is_minimized is_resizable is_visible monitor_from_point outer_position outer_size primary_monitor scale_factor scene_identifier theme title"},
    {"dialog",
     "message open save"},
    {"notification",
     "batch cancel check_permissions create_channel delete_channel get_active get_pending is_permission_granted list_channels notify permission_state register_action_types register_listener remove_active request_permission show"},
    {"os",
     "arch exe_extension family locale os_type platform version"},
    {"process",
     "exit restart"},
    {"shell",
     "open"},
    {"store",
     "clear delete entries get get_store has keys length load reload reset save set values"},
    {"updater",
     "check download download_and_install install"},
};

}  // namespace

std::unordered_set<std::string> granted_plugin_commands() {
  std::unordered_set<std::string> out;
  for (const auto& set : kGrantedSets) {
    std::istringstream names(set.commands);
    // Extraction skips any run of blanks and ends at the end of the text, so extra spaces yield no
    // empty names. The row "process" with "exit restart" gives "plugin:process|exit" and
    // "plugin:process|restart". A name listed twice is kept once, as the result is a set.
    for (std::string c; names >> c;) out.insert(std::string("plugin:") + set.plugin + "|" + c);
  }
  return out;
}

}  // namespace orlo::app_context

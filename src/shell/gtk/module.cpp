// The entry point of the window module: the table of what the shell calls in it.
#include <gtk/gtk.h>

#include "build_id.h"
#include "shell/gtk/window.hpp"
#include "shell/window_module.hpp"
#include "util/log.hpp"

namespace {

using namespace orlo::shell;

// GLib makes its per-thread main-loop state on a thread's first dispatch and keeps it until the
// thread ends. Making it here, from a private context with nothing else in it, gives that
// allocation one known place, which the leak check of the sanitizer build names.
__attribute__((noinline)) void claim_glib_thread_state() {
  GMainContext* ctx = g_main_context_new();
  GSource* idle = g_idle_source_new();
  g_source_set_callback(
      idle, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
  g_source_attach(idle, ctx);
  g_source_unref(idle);
  g_main_context_iteration(ctx, FALSE);
  g_main_context_unref(ctx);
}

const WindowModule kModule{
    .init =
        [] {
          // The window's class and application id name the launcher entry it belongs to. The
          // class is set after start-up, which would otherwise replace it (and drop our copy).
          g_set_prgname("ca.vantel.orlo-desktop");
          if (gtk_init_check(nullptr, nullptr) != TRUE) return false;
          gdk_set_program_class("ca.vantel.orlo-desktop");
          claim_glib_thread_state();
          return true;
        },
    .run_loop = [] { gtk_main(); },
    .quit_loop = [] { gtk_main_quit(); },
    .start_window_host = gtk::start_window_host,
    .has_window = [] { return gtk::main_window() != nullptr; },
    .present_window =
        [] {
          if (GtkWindow* window = gtk::main_window()) {
            gtk_widget_show(GTK_WIDGET(window));
            gtk_window_present(window);
            orlo::logger("shell::window")->info("window: brought to the front for another start");
          }
        },
    .file_dialog = gtk::file_dialog,
    .message_dialog = gtk::message_dialog,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const WindowModule* orlo_window_module() { return &kModule; }
extern "C" __attribute__((visibility("default"))) const char* orlo_window_module_build_id() { return ORLO_BUILD_ID; }

// The entry point of the window module: the table of what the shell calls in it.
#include <gtk/gtk.h>

#include "build_id.h"
#include "shell/gtk/window.hpp"
#include "shell/window_module.hpp"

namespace {

using namespace orlo::shell;

const WindowModule kModule{
    .init =
        [] {
          // The window's class and application id name the launcher entry it belongs to.
          g_set_prgname("ca.vantel.orlo-desktop");
          gdk_set_program_class("ca.vantel.orlo-desktop");
          return gtk_init_check(nullptr, nullptr) == TRUE;
        },
    .run_loop = [] { gtk_main(); },
    .quit_loop = [] { gtk_main_quit(); },
    .start_window_host = gtk::start_window_host,
    .has_window = [] { return gtk::main_window() != nullptr; },
    .file_dialog = gtk::file_dialog,
    .message_dialog = gtk::message_dialog,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const WindowModule* orlo_window_module() { return &kModule; }
extern "C" __attribute__((visibility("default"))) const char* orlo_window_module_build_id() { return ORLO_BUILD_ID; }

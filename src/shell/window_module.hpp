#pragma once
// The GTK/WebKit side of the shell lives in a module of its own (liborlo-window.so beside the
// executable), loaded only when a window is shown: the loopback host and the tests that need
// no window never map WebKit, which keeps start-up fast and idle memory small.
#include <string>

#include "shell/ipc.hpp"
#include "util/result.hpp"

namespace orlo::shell {

class App;

struct WindowModule {
  // gtk_init; false when no display can be opened.
  bool (*init)();
  // The GTK main loop, and ending it.
  void (*run_loop)();
  void (*quit_loop)();
  // Opens the window "main" of the context, its page and its tray icon.
  Status (*start_window_host)(App& app);
  // Whether the window is open (dialogs then get it as their parent).
  bool (*has_window)();
  // File choosers and message boxes, answered when the user responds.
  void (*file_dialog)(Invocation& inv, bool save);
  void (*message_dialog)(Invocation& inv);
};

// Loads the module on first use; null with `error` set when it cannot be loaded.
const WindowModule* load_window_module(std::string* error = nullptr);
// The module if it has been loaded, else null.
const WindowModule* loaded_window_module();

}  // namespace orlo::shell

// The module's one entry point.
extern "C" const orlo::shell::WindowModule* orlo_window_module();

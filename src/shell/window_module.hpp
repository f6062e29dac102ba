#pragma once
// The GTK/WebKit side of the shell lives in a module of its own (liborlo-window.so), loaded
// only when a window is shown: the loopback host and the tests that need no window never map
// WebKit, which keeps start-up fast and idle memory small. The module's image is embedded in
// the executable, so the two are always installed and updated together; it carries the build's
// identity and is refused when that differs from the program's.
#include <span>
#include <string>
#include <string_view>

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
  // Shows the window and brings it to the front (another start of the program asked).
  void (*present_window)();
  // File choosers and message boxes, answered when the user responds.
  void (*file_dialog)(Invocation& inv, bool save);
  void (*message_dialog)(Invocation& inv);
};

// Loads the embedded module on first use; null with `error` set when it cannot be loaded.
const WindowModule* load_window_module(std::string* error = nullptr);
// Loads a module image from memory and checks its build; the embedded one unless a test says
// otherwise. A refused image is unloaded again.
Result<const WindowModule*> load_window_module_image(std::span<const unsigned char> image);
std::span<const unsigned char> embedded_window_module();
// The identity of this build ("1.0.2+<digest of the sources>"), also carried by the module.
std::string_view program_build_id();
// The module if it has been loaded, else null.
const WindowModule* loaded_window_module();

}  // namespace orlo::shell

// The module's entry points: the table of its functions, and the build it belongs to.
extern "C" const orlo::shell::WindowModule* orlo_window_module();
extern "C" const char* orlo_window_module_build_id();

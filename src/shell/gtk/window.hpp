#pragma once
// Inside the window module: the window host and the dialogs. Main thread only.
#include <gtk/gtk.h>

#include "shell/ipc.hpp"
#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::shell::gtk {

// Opens the window "main" of the context; must run on the main thread after gtk_init.
Status start_window_host(App& app);
// The window while it is shown; null before it opens and after it has been closed.
GtkWindow* main_window();

void file_dialog(Invocation& inv, bool save);
void message_dialog(Invocation& inv);

}  // namespace orlo::shell::gtk

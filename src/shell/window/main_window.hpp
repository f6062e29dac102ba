#pragma once
// The window "main" while the window host shows it; null in loopback mode or after it has
// been closed. Main thread only.
#include <gtk/gtk.h>

namespace orlo::shell::window {

GtkWindow* main_window();

}  // namespace orlo::shell::window

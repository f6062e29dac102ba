#pragma once
// The text of a GLib error from a D-Bus call (libsecret, libnotify).
#include <glib.h>

#include <string>
#include <string_view>

namespace orlo::util {

// The error of a D-Bus call is made on GLib's own D-Bus thread and handed to the caller
// through GLib's locks, which ThreadSanitizer cannot see (tests/sanitizers/tsan.supp ignores
// only what GLib itself does). GLib copies the text here, so this thread reads only its own
// copy. `fallback` when there is no error or no text.
inline std::string gerror_text(const GError* err, std::string_view fallback = "unknown error") {
  if (!err || !err->message) return std::string(fallback);
  gchar* copy = g_strdup(err->message);
  std::string text(copy);
  g_free(copy);
  return text;
}

}  // namespace orlo::util

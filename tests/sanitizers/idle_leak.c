/* A leak of ours inside a GLib main-loop callback. make check-sanitize runs it with the
 * project's leak suppressions and requires the leak to be reported: the suppressions may hide
 * what system libraries keep, never an allocation our own callback drops. */
#include <glib.h>
#include <stdlib.h>
#include <string.h>

static void* volatile last;

static __attribute__((noinline)) void drop_allocation(void) {
  char* p = malloc(4321);
  memset(p, 1, 4321);
  last = p;
  last = NULL;
}

static gboolean leak_in_idle_callback(gpointer loop) {
  drop_allocation();
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

int main(void) {
  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  g_idle_add(leak_in_idle_callback, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}

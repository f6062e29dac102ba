/* A data race of ours inside a GLib main-loop callback. make check-sanitize runs it with the
 * project's ThreadSanitizer suppressions and requires the race to be reported: they may ignore
 * what GLib does for itself, never an access of our own callback. */
#include <glib.h>
#include <pthread.h>

static int shared_count;

static void* count_on_a_thread(void* unused) {
  (void)unused;
  shared_count++;
  return NULL;
}

static gboolean race_in_idle_callback(gpointer loop) {
  shared_count++;
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

int main(void) {
  pthread_t thread;
  pthread_create(&thread, NULL, count_on_a_thread, NULL);
  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  g_idle_add(race_in_idle_callback, loop);
  g_main_loop_run(loop);
  pthread_join(thread, NULL);
  g_main_loop_unref(loop);
  return 0;
}

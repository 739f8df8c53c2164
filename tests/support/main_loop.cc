/*
 * Runs GLib main contexts by hand for tests, either blocking for events until a condition holds or
 * the time is up, or dispatching only what is ready; GTK is initialised once per process.
 */
#include "main_loop.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

namespace tessaline::test {

bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout, GMainContext* context) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // A short timer keeps the loop from sleeping past the deadline when nothing else happens.
    GSource* tick = g_timeout_source_new(20);
    g_source_set_callback(tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, context);
    g_main_context_iteration(context, TRUE);
    // Another event may have ended the iteration before the timer fired, so it is removed here;
    // leftover timers would wake later iterations.
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  return true;
}

void initGtk() {
  static const bool done = [] {
    gtk_init();
    Gtk::init_gtkmm_internals();
    return true;
  }();
  (void)done;
}

void drainEvents() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace tessaline::test

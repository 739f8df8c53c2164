// The smallest program of our own that shows the site the way the application does: one GTK
// window of the application's size holding one WebKitGTK web view, with a persistent network
// session and the application's user agent. No bars, no connectivity check, no push client, no
// GtkApplication. Whatever the application costs above this is its own.
//
//   tessaline-bench-floor URL
//
// Runs until its window is closed or it is killed.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>

namespace {

// Kept in step with platform/webkit_web_view.h by hand: the floor must not link the product.
constexpr const char* kUserAgent =
    "Mozilla/5.0 (Linux; Android 10; Pixel 3) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/90.0.4430.210 Mobile Safari/537.36";

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  gtk_init();

  // A persistent session, as the application has, but in a folder of its own under TMPDIR so
  // that each run starts with an empty cache and leaves nothing in the user's folders.
  GError* error = nullptr;
  gchar* scratch = g_dir_make_tmp("tessaline-floor-XXXXXX", &error);
  if (!scratch) {
    std::fprintf(stderr, "tessaline-bench-floor: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  gchar* data = g_build_filename(scratch, "data", nullptr);
  gchar* cache = g_build_filename(scratch, "cache", nullptr);
  WebKitNetworkSession* session = webkit_network_session_new(data, cache);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_user_agent(settings, kUserAgent);

  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, "settings", settings, nullptr));
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 820);
  gtk_window_set_child(GTK_WINDOW(window), view);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect_swapped(window, "destroy", G_CALLBACK(g_main_loop_quit), loop);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_window_present(GTK_WINDOW(window));
  g_main_loop_run(loop);

  g_main_loop_unref(loop);
  g_object_unref(settings);
  g_object_unref(session);
  g_free(cache);
  g_free(data);
  g_free(scratch);
  return 0;
}

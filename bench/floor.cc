// The smallest program of our own that shows the site the way the application does: one GTK
// window of the application's size holding one WebKitGTK web view, with a persistent network
// session and the application's user agent. No bars, no connectivity check, no push client, no
// GtkApplication. Whatever the application costs above this is its own.
//
//   tessaline-bench-floor [--screens=related|separate] URL
//
// With --screens, Alt+Home opens another web view at URL on top of the others, as the
// application's home button does: "related" ones share the first one's web process, "separate"
// ones each get their own. That gives what a screen costs WebKit itself either way. Without it
// the program has no key handling at all.
//
// Runs until its window is closed or it is killed.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstring>

namespace {

// Kept in step with platform/webkit/webkit_web_view_factory.h by hand: the floor must not link the product.
constexpr const char* kUserAgent =
    "Mozilla/5.0 (Linux; Android 10; Pixel 3) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/90.0.4430.210 Mobile Safari/537.36";

enum class Screens { none, related, separate };

struct Floor {
  const char* url;
  Screens screens;
  WebKitNetworkSession* session;
  WebKitSettings* settings;
  GtkWidget* window;
  GtkWidget* stack;  // only with --screens
  WebKitWebView* latest;
};

WebKitWebView* newView(Floor& floor) {
  auto* view = floor.screens == Screens::related && floor.latest
                   ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", floor.latest, "settings",
                                  floor.settings, nullptr)
                   : g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", floor.session, "settings",
                                  floor.settings, nullptr);
  floor.latest = WEBKIT_WEB_VIEW(view);
  return floor.latest;
}

gboolean openScreen(GtkWidget*, GVariant*, gpointer data) {
  auto& floor = *static_cast<Floor*>(data);
  WebKitWebView* view = newView(floor);
  gtk_stack_add_child(GTK_STACK(floor.stack), GTK_WIDGET(view));
  gtk_stack_set_visible_child(GTK_STACK(floor.stack), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, floor.url);
  return TRUE;
}

}  // namespace

int main(int argc, char* argv[]) {
  Floor floor{};
  if (argc == 3 && std::strcmp(argv[1], "--screens=related") == 0) {
    floor.screens = Screens::related;
  } else if (argc == 3 && std::strcmp(argv[1], "--screens=separate") == 0) {
    floor.screens = Screens::separate;
  } else if (argc != 2) {
    std::fprintf(stderr, "usage: %s [--screens=related|separate] URL\n", argv[0]);
    return 2;
  }
  floor.url = argv[argc - 1];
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
  floor.session = webkit_network_session_new(data, cache);
  floor.settings = webkit_settings_new();
  webkit_settings_set_user_agent(floor.settings, kUserAgent);

  floor.window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(floor.window), 420, 820);
  WebKitWebView* first = newView(floor);
  if (floor.screens == Screens::none) {
    gtk_window_set_child(GTK_WINDOW(floor.window), GTK_WIDGET(first));
  } else {
    floor.stack = gtk_stack_new();
    gtk_stack_add_child(GTK_STACK(floor.stack), GTK_WIDGET(first));
    gtk_window_set_child(GTK_WINDOW(floor.window), floor.stack);
    // Captured before the page sees the key, as the application's own shortcut is.
    GtkEventController* keys = gtk_shortcut_controller_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(keys),
        gtk_shortcut_new(gtk_shortcut_trigger_parse_string("<Alt>Home"),
                         gtk_callback_action_new(openScreen, &floor, nullptr)));
    gtk_widget_add_controller(floor.window, keys);
  }

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect_swapped(floor.window, "destroy", G_CALLBACK(g_main_loop_quit), loop);
  webkit_web_view_load_uri(first, floor.url);
  gtk_window_present(GTK_WINDOW(floor.window));
  g_main_loop_run(loop);

  g_main_loop_unref(loop);
  g_object_unref(floor.settings);
  g_object_unref(floor.session);
  g_free(cache);
  g_free(data);
  g_free(scratch);
  return 0;
}

#include "webkit_keyboard_focus.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace tessaline {

namespace {

// When the page runs out of links, WebKit moves the focus on to the window's next widget itself,
// and then still hands the same key back to the window as one the page did not use, where it
// moves the focus once more: Tab from the page's last link skipped "Page précédente", Shift+Tab
// from its first went past the home button round to "Recharger". The key is known again by its
// time, that of the last Tab a page was given.
guint32 lastTabGivenToPage = 0;
constexpr const char* kGuarded = "tessaline-tab-guard";

bool isTab(guint keyval) {
  return keyval == GDK_KEY_Tab || keyval == GDK_KEY_ISO_Left_Tab || keyval == GDK_KEY_KP_Tab;
}

gboolean noteTabToPage(GtkEventControllerKey* keys, guint keyval, guint, GdkModifierType, gpointer) {
  if (isTab(keyval))
    lastTabGivenToPage = gtk_event_controller_get_current_event_time(GTK_EVENT_CONTROLLER(keys));
  return FALSE;
}

gboolean dropTabTheFocusHasTaken(GtkEventControllerKey* keys, guint keyval, guint, GdkModifierType,
                                 gpointer) {
  if (!isTab(keyval) || lastTabGivenToPage == 0) return FALSE;
  if (gtk_event_controller_get_current_event_time(GTK_EVENT_CONTROLLER(keys)) != lastTabGivenToPage)
    return FALSE;
  // Still in the page, the key is the window's to use: the page neither used it nor moved on.
  GtkWidget* window = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(keys));
  // A key can still come to a controller whose window is no longer a root (seen as a dialog's
  // page closed), and there is no focus to judge then.
  if (!window || !GTK_IS_ROOT(window)) return FALSE;
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
  return focus && !gtk_widget_get_ancestor(focus, WEBKIT_TYPE_WEB_VIEW);
}

void guardWindowOf(GtkWidget* view) {
  GtkRoot* root = gtk_widget_get_root(view);
  if (!root || g_object_get_data(G_OBJECT(root), kGuarded)) return;
  g_object_set_data(G_OBJECT(root), kGuarded, GINT_TO_POINTER(1));
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(dropTabTheFocusHasTaken), nullptr);
  gtk_widget_add_controller(GTK_WIDGET(root), keys);
}

}  // namespace

void keepKeyboardFocusUsable(WebKitWebView* view) {
  // WebKit keeps a text view of no size inside the web view to read the desktop's editing key
  // bindings, and leaves it focusable: the focus could land there, on nothing the user sees,
  // where keys do nothing and Tab never leaves. The page itself is the web view's only stop.
  for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(view)); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_TEXT_VIEW(child)) gtk_widget_set_focusable(child, FALSE);
  }

  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(noteTabToPage), nullptr);
  gtk_widget_add_controller(GTK_WIDGET(view), keys);
  // Each window that holds a page gets the guard once, as the page is put into it.
  g_signal_connect(view, "notify::root",
                   G_CALLBACK(+[](GtkWidget* widget, GParamSpec*, gpointer) { guardWindowOf(widget); }),
                   nullptr);
  guardWindowOf(GTK_WIDGET(view));
}

}  // namespace tessaline

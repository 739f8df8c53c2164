#include "widget_tree.h"

#include "main_loop.h"
#include "remote_desktop.h"
#include "xdotool.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <optional>
#include <utility>

namespace tessaline::test {

Gtk::Widget* findByName(Gtk::Widget& root, const std::string& name) {
  if (root.get_name().raw() == name) return &root;
  for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    if (Gtk::Widget* found = findByName(*child, name)) return found;
  }
  return nullptr;
}

std::vector<Gtk::Widget*> findAllByName(Gtk::Widget& root, const std::string& name) {
  std::vector<Gtk::Widget*> found;
  if (root.get_name().raw() == name) found.push_back(&root);
  for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    auto more = findAllByName(*child, name);
    found.insert(found.end(), more.begin(), more.end());
  }
  return found;
}

std::vector<Gtk::Widget*> findByType(Gtk::Widget& root, GType type) {
  std::vector<Gtk::Widget*> found;
  if (G_TYPE_CHECK_INSTANCE_TYPE(root.gobj(), type)) found.push_back(&root);
  for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    auto more = findByType(*child, type);
    found.insert(found.end(), more.begin(), more.end());
  }
  return found;
}

bool shownWithin(Gtk::Widget& widget, Gtk::Widget& root) {
  for (Gtk::Widget* w = &widget; w; w = w->get_parent()) {
    if (!w->get_visible()) return false;
    if (w == &root) return true;
  }
  return false;
}

std::vector<std::string> visibleLabels(Gtk::Widget& root) {
  std::vector<std::string> texts;
  for (Gtk::Widget* w : findByType(root, GTK_TYPE_LABEL)) {
    if (shownWithin(*w, root)) texts.push_back(gtk_label_get_text(GTK_LABEL(w->gobj())));
  }
  return texts;
}

namespace {

using namespace std::chrono_literals;

GtkWindow* windowOf(Gtk::Widget& widget) {
  GtkRoot* root = gtk_widget_get_root(widget.gobj());
  return GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

// Presents the window on top of the test's others: without a window manager every window sits at
// the screen's corner, and the last one raised is the one the pointer reaches there. A window not
// yet shown is shown first, since only a window on screen can be raised and focused.
bool presentWindowOf(Gtk::Widget& widget) {
  GtkWindow* window = windowOf(widget);
  if (!window) {
    ADD_FAILURE() << "the widget " << widget.get_name() << " is in no window";
    return false;
  }
  if (!gtk_widget_get_mapped(GTK_WIDGET(window))) {
    gtk_window_present(window);
    if (!runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }, 10s)) {
      ADD_FAILURE() << "the window of " << widget.get_name() << " never came on screen";
      return false;
    }
  }
  gtk_window_present(window);
  return true;
}

// Waits until the widget is drawn where it will stay: mapped, with a size, and at the same place
// in its window over a few frames, so that a bar still settling does not move the button away
// from under the pointer. The widget is watched through its GObject alone: what the page or the
// program does meanwhile may destroy it, and then the test fails rather than touching it.
bool settled(Gtk::Widget& widget) {
  const std::string name = widget.get_name().raw();
  struct Watch {
    graphene_rect_t last{};
    int steadyFrames = 0;
  } watch;
  GtkWidget* alive = widget.gobj();
  g_object_add_weak_pointer(G_OBJECT(alive), reinterpret_cast<gpointer*>(&alive));
  const guint tick = gtk_widget_add_tick_callback(
      alive,
      [](GtkWidget* self, GdkFrameClock*, gpointer data) -> gboolean {
        auto& watch = *static_cast<Watch*>(data);
        graphene_rect_t bounds;
        GtkNative* native = gtk_widget_get_native(self);
        if (native && gtk_widget_get_width(self) > 0 &&
            gtk_widget_compute_bounds(self, GTK_WIDGET(native), &bounds)) {
          watch.steadyFrames = graphene_rect_equal(&bounds, &watch.last) ? watch.steadyFrames + 1 : 0;
          watch.last = bounds;
        }
        return G_SOURCE_CONTINUE;
      },
      &watch, nullptr);
  runUntil([&] { return !alive || (gtk_widget_get_mapped(alive) && watch.steadyFrames >= 2); }, 10s);
  const bool steady = alive && gtk_widget_get_mapped(alive) && watch.steadyFrames >= 2;
  if (alive) {
    gtk_widget_remove_tick_callback(alive, tick);
    g_object_remove_weak_pointer(G_OBJECT(alive), reinterpret_cast<gpointer*>(&alive));
  }
  if (!steady) {
    ADD_FAILURE() << "the widget " << name << (alive ? " never settled on screen" : " went away before it could be clicked");
  }
  return steady;
}

// The pointer is over the button, with nothing between, and the toolkit has seen it come: a
// press there needs no move first, as when the user clicks the same button again.
bool pointerRestsOn(Gtk::Widget& button) {
  if (!(gtk_widget_get_state_flags(button.gobj()) & GTK_STATE_FLAG_PRELIGHT)) return false;
  GtkNative* native = gtk_widget_get_native(button.gobj());
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(button.gobj()));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!native || !pointer) return false;
  double x = 0, y = 0, left = 0, top = 0;
  if (!gdk_surface_get_device_position(gtk_native_get_surface(native), pointer, &x, &y, nullptr)) return false;
  gtk_native_get_surface_transform(native, &left, &top);
  GtkWidget* under = gtk_widget_pick(GTK_WIDGET(native), x - left, y - top, GTK_PICK_DEFAULT);
  return under && (under == button.gobj() || gtk_widget_is_ancestor(under, button.gobj()));
}

}  // namespace

void click(Gtk::Widget& button) {
  GtkWidget* target = button.gobj();
  // A check button says it was clicked by toggling; any other button by "clicked".
  const bool check = GTK_IS_CHECK_BUTTON(target);
  if (!check && !GTK_IS_BUTTON(target)) {
    ADD_FAILURE() << G_OBJECT_TYPE_NAME(target) << " " << button.get_name() << " is not a button";
    return;
  }
  const std::string name = std::string(G_OBJECT_TYPE_NAME(target)) + " " + button.get_name().raw();
  if (!presentWindowOf(button) || !settled(button)) return;

  // Watched through the signal's emission rather than a handler of the button's own: the
  // handlers that answer may destroy the button and its window (the quit question does), which
  // would take a handler connected after theirs with it before it ran.
  struct Seen {
    GtkWidget* button;
    bool clicked = false;
  } seen{target};
  const guint signal = g_signal_lookup(check ? "toggled" : "clicked", check ? GTK_TYPE_CHECK_BUTTON : GTK_TYPE_BUTTON);
  const gulong hook = g_signal_add_emission_hook(
      signal, 0,
      [](GSignalInvocationHint*, guint, const GValue* values, gpointer data) -> gboolean {
        auto& seen = *static_cast<Seen*>(data);
        if (g_value_get_object(&values[0]) == seen.button) seen.clicked = true;
        return TRUE;
      },
      &seen, nullptr);
  const bool sensitive = gtk_widget_is_sensitive(target);
  // The button is not touched after the press unless it is known to be alive: its handlers may
  // have destroyed it.
  GtkWidget* alive = target;
  g_object_add_weak_pointer(G_OBJECT(target), reinterpret_cast<gpointer*>(&alive));
  bool pressed = pointerRestsOn(button) ? clickInPlace() : clickOnScreen(button);
  bool arrived = pressed && runUntil([&] { return seen.clicked; }, 8s);
  if (pressed && !arrived && alive && gtk_widget_get_mapped(alive)) {
    // Seen right after a page moved to another site (a new web process): now and then the window
    // does not hear the first press at all. A user clicks again, and so does the test, saying so
    // in its log.
    g_message("the click on %s did not arrive; pressing it again", name.c_str());
    pressed = clickOnScreen(button);
    arrived = pressed && runUntil([&] { return seen.clicked; }, 10s);
  }
  if (alive) g_object_remove_weak_pointer(G_OBJECT(alive), reinterpret_cast<gpointer*>(&alive));
  g_signal_remove_emission_hook(signal, hook);
  if (!pressed) {
    ADD_FAILURE() << "the pointer could not click " << name;
  } else if (!arrived) {
    ADD_FAILURE() << "the click on " << name << " never reached it"
                  << (sensitive ? ": something lies over it or takes the press" : ": it takes no presses");
  }
}

namespace {

// A point of the window's title bar where a press does nothing but reach the window: on the bar
// itself or on a picture or text of it, never on a button. In the window widget's coordinates.
std::optional<std::pair<double, double>> freeSpotOnTitleBar(GtkWindow* window) {
  GtkWidget* root = GTK_WIDGET(window);
  const int width = gtk_widget_get_width(root);
  auto free = [root](GtkWidget* picked) {
    bool onHandle = false;
    for (GtkWidget* w = picked; w && w != root; w = gtk_widget_get_parent(w)) {
      if (GTK_IS_BUTTON(w) || GTK_IS_WINDOW_CONTROLS(w) || gtk_widget_get_focusable(w)) return false;
      if (GTK_IS_WINDOW_HANDLE(w)) onHandle = true;
    }
    return onHandle;
  };
  // The bar's middle row first, across from the middle outwards, where its title is.
  for (int y : {20, 12, 28, 6}) {
    for (int step = 0; step < width / 2; step += 8) {
      for (int x : {width / 2 + step, width / 2 - step}) {
        if (free(gtk_widget_pick(root, x, y, GTK_PICK_DEFAULT))) return std::make_pair(double(x), double(y));
      }
    }
  }
  return std::nullopt;
}

// The user's click on the window's title bar, through GNOME's compositor, which gives the
// keyboard to the window clicked.
bool clickTitleBarOf(GtkWindow* window) {
  const auto spot = freeSpotOnTitleBar(window);
  if (!spot) {
    ADD_FAILURE() << "the window has no free spot on its title bar to click";
    return false;
  }
  const auto [x, y] = *spot;
  // Two moves: the compositor ignores a click after a single move in a fresh session.
  return remote::movePointer(window, x + 4, y) && remote::movePointer(window, x, y) &&
         remote::button(0x110, true) && remote::button(0x110, false);  // BTN_LEFT
}

}  // namespace

bool focusWindowOf(Gtk::Widget& widget) {
  const std::string name = widget.get_name().raw();
  if (!presentWindowOf(widget)) return false;
  // Held while the test waits: what the program does meanwhile may close the window (a dialog's
  // page may go), and then it is seen never to take the keyboard rather than touched when gone.
  GtkWindow* window = GTK_WINDOW(g_object_ref(windowOf(widget)));
  auto active = [&] { return gtk_window_is_active(window); };
  // An X server without a window manager gives the keyboard to the window presented. GNOME's
  // compositor gives it only to a window that a user's action brought (or to a dialog of the
  // window that has it), so that a window coming up by itself cannot take the user's typing:
  // where presenting is not enough, the test clicks the window's title bar, as a user would. What
  // the compositor grants, it grants within a few frames.
  bool focused = runUntil(active, onWayland() ? 300ms : 10s);
  if (!focused && onWayland() && gtk_widget_get_mapped(GTK_WIDGET(window)) && clickTitleBarOf(window)) {
    focused = runUntil(active, 10s);
  }
  g_object_unref(window);
  if (!focused) ADD_FAILURE() << "the window of " << name << " never took the keyboard";
  return focused;
}

}  // namespace tessaline::test

#include "xdotool.h"

#include "main_loop.h"

#include <gtest/gtest.h>
#include <gtkmm/widget.h>
// After gtkmm, whose headers cannot follow Xlib's macros.
#include <gdk/x11/gdkx.h>

#include <chrono>

namespace tessaline::test {

bool xdotool(const std::string& arguments) {
  const std::string command = "xdotool " + arguments;
  gint status = 0;
  GError* error = nullptr;
  if (!g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return false;
  }
  return g_spawn_check_wait_status(status, nullptr);
}

bool pointerOnto(Gtk::Widget& widget, double x, double y) {
  // Where the widget is once the toolkit has laid it out and drawn it, asked again before each
  // move: a bar that has just shown itself may still be on its way.
  auto place = [&](int& px, int& py, std::string& window) {
    if (!widget.get_mapped() || widget.get_width() == 0) return false;
    GtkNative* native = gtk_widget_get_native(widget.gobj());
    const graphene_point_t point = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
    graphene_point_t at;
    if (!native || !gtk_widget_compute_point(widget.gobj(), GTK_WIDGET(native), &point, &at)) return false;
    double left = 0, top = 0;
    gtk_native_get_surface_transform(native, &left, &top);
    // The X11 back end's calls are deprecated from GTK 4.18 with nothing in their place.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const auto xid = gdk_x11_surface_get_xid(gtk_native_get_surface(native));
    G_GNUC_END_IGNORE_DEPRECATIONS
    window = "mousemove --window " + std::to_string(xid) + " ";
    px = static_cast<int>(at.x + left);
    py = static_cast<int>(at.y + top);
    return true;
  };
  for (int away : {4, 0}) {
    int px = 0, py = 0;
    std::string window;
    if (!runUntil([&] { return place(px, py, window); })) {
      ADD_FAILURE() << "the widget " << widget.get_name() << " is not on screen";
      return false;
    }
    if (!xdotool(window + std::to_string(px + away) + " " + std::to_string(py + away))) return false;
    runUntil([] { return false; }, std::chrono::milliseconds(150));
  }
  return true;
}

bool clickOnScreen(Gtk::Widget& widget) {
  if (!pointerOnto(widget, widget.get_width() / 2.0, widget.get_height() / 2.0)) return false;
  const bool clicked = xdotool("click 1");
  runUntil([] { return false; }, std::chrono::milliseconds(150));
  return clicked;
}

bool clickInPlace() { return xdotool("click 1"); }

bool pressKeys(const std::string& keys) { return xdotool("key " + keys); }

bool typeText(const std::string& text) {
  gchar* quoted = g_shell_quote(text.c_str());
  const bool typed = xdotool(std::string("type -- ") + quoted);
  g_free(quoted);
  return typed;
}

}  // namespace tessaline::test

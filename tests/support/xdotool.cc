#include "xdotool.h"

#include "main_loop.h"
#include "remote_desktop.h"

#include <gtest/gtest.h>
#include <gtkmm/widget.h>
// After gtkmm, whose headers cannot follow Xlib's macros.
#include <gdk/x11/gdkx.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <vector>

namespace tessaline::test {

namespace {

// A button's number as xdotool gives it, as the evdev code that the compositor takes.
unsigned evdevButton(int number) {
  switch (number) {
    case 1: return 0x110;  // BTN_LEFT
    case 2: return 0x112;  // BTN_MIDDLE
    case 3: return 0x111;  // BTN_RIGHT
    case 8: return 0x113;  // BTN_SIDE: back
    case 9: return 0x114;  // BTN_EXTRA: forward
    default: return 0;
  }
}

// A key's name as xdotool takes it (an X keysym name, or one of its short names for modifiers).
unsigned keysymNamed(const std::string& name) {
  static const struct {
    const char* name;
    unsigned keysym;
  } shortNames[] = {{"ctrl", GDK_KEY_Control_L}, {"control", GDK_KEY_Control_L}, {"alt", GDK_KEY_Alt_L},
                    {"shift", GDK_KEY_Shift_L},  {"super", GDK_KEY_Super_L},     {"meta", GDK_KEY_Meta_L}};
  for (const auto& n : shortNames) {
    if (g_ascii_strcasecmp(n.name, name.c_str()) == 0) return n.keysym;
  }
  const unsigned keysym = gdk_keyval_from_name(name.c_str());
  if (keysym != GDK_KEY_VoidSymbol) return keysym;
  if (g_utf8_strlen(name.c_str(), -1) == 1) return gdk_unicode_to_keyval(g_utf8_get_char(name.c_str()));
  return GDK_KEY_VoidSymbol;
}

// Presses or releases a key. The desktop's own keys (back, forward, reload...) are not on every
// keyboard map the compositor would look a keysym up in; they go by the key that GDK's map gives.
bool sendKey(unsigned keysym, bool pressed) {
  if (keysym >= 0x10080000 && keysym <= 0x1008ffff) {
    GdkKeymapKey* keys = nullptr;
    int count = 0;
    if (gdk_display_map_keyval(gdk_display_get_default(), keysym, &keys, &count) && count > 0) {
      // XKB's key codes are evdev's plus 8.
      const unsigned evdev = keys[0].keycode - 8;
      g_free(keys);
      return remote::keycode(evdev, pressed);
    }
  }
  return remote::key(keysym, pressed);
}

// The same input through GNOME's compositor, for the part of xdotool's language that tests speak:
// moves (in the coordinates of the window that takes the input, as under an X server without a
// window manager, where every window sits at the screen's corner), clicks and the wheel, keys and
// typing, one after another in one line as xdotool chains them.
bool onCompositor(const std::string& arguments) {
  auto fail = [&] {
    ADD_FAILURE() << "xdotool " << arguments << ": not a command the compositor's input takes";
    return false;
  };
  if (arguments.rfind("type ", 0) == 0) {
    // Read as xdotool's shell would read it, the text quoted, after options that ask for nothing
    // here: each key already waits for the window to see it.
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(arguments.c_str(), nullptr, &argv, nullptr)) return fail();
    gchar** word = argv + 1;
    for (; *word && g_str_has_prefix(*word, "--"); ++word) {
      if (g_str_equal(*word, "--")) {
        ++word;
        break;
      }
      if (g_str_equal(*word, "--delay") && word[1]) {
        ++word;
      } else if (!g_str_equal(*word, "--clearmodifiers")) {
        g_strfreev(argv);
        return fail();
      }
    }
    bool typed = true;
    for (; typed && *word; ++word) {
      for (const char* c = *word; typed && *c; c = g_utf8_next_char(c)) {
        const unsigned keysym = gdk_unicode_to_keyval(g_utf8_get_char(c));
        typed = sendKey(keysym, true) && sendKey(keysym, false);
      }
    }
    g_strfreev(argv);
    return typed;
  }
  static const std::vector<std::string> commands{"mousemove", "click", "mousedown", "mouseup",
                                                 "key",       "keydown", "keyup"};
  std::istringstream stream(arguments);
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  for (std::size_t i = 0; i < words.size();) {
    const std::string command = words[i++];
    std::vector<std::string> rest;
    while (i < words.size() && std::find(commands.begin(), commands.end(), words[i]) == commands.end()) {
      rest.push_back(words[i++]);
    }
    if (command == "mousemove") {
      if (rest.size() != 2) return fail();
      GtkWindow* window = inputWindow();
      if (!window) {
        ADD_FAILURE() << "no window to move the pointer onto";
        return false;
      }
      if (!remote::movePointer(window, std::stod(rest[0]), std::stod(rest[1]))) return false;
    } else if (command == "click" || command == "mousedown" || command == "mouseup") {
      if (rest.size() != 1) return fail();
      const int number = std::stoi(rest[0]);
      // The wheel's buttons: 4 and 5 up and down, 6 and 7 left and right, one notch a click.
      if (number >= 4 && number <= 7) {
        if (command == "click" && !remote::scroll(number >= 6 ? 1 : 0, number % 2 == 0 ? -1 : 1)) return false;
        continue;
      }
      const unsigned code = evdevButton(number);
      if (!code) return fail();
      if (command != "mouseup" && !remote::button(code, true)) return false;
      if (command != "mousedown" && !remote::button(code, false)) return false;
    } else if (command == "key" || command == "keydown" || command == "keyup") {
      if (rest.empty()) return fail();
      for (const std::string& chord : rest) {
        std::vector<unsigned> keys;
        std::istringstream parts(chord);
        for (std::string part; std::getline(parts, part, '+');) {
          const unsigned keysym = keysymNamed(part);
          if (keysym == GDK_KEY_VoidSymbol) return fail();
          keys.push_back(keysym);
        }
        if (command != "keyup") {
          for (unsigned keysym : keys) {
            if (!sendKey(keysym, true)) return false;
          }
        }
        if (command != "keydown") {
          for (auto k = keys.rbegin(); k != keys.rend(); ++k) {
            if (!sendKey(*k, false)) return false;
          }
        }
      }
    } else {
      return fail();
    }
  }
  return true;
}

}  // namespace

bool xdotool(const std::string& arguments) {
  if (onWayland()) return onCompositor(arguments);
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

namespace {

// Where a point of a widget is in its window's own coordinates, for a widget on a pop-over or menu
// too: that surface's place on its parent's, which GDK knows for the surfaces it places.
bool inWindow(Gtk::Widget& widget, double x, double y, GtkWindow*& window, double& wx, double& wy) {
  if (!widget.get_mapped() || widget.get_width() == 0) return false;
  GtkNative* native = gtk_widget_get_native(widget.gobj());
  const graphene_point_t point = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
  graphene_point_t at;
  if (!native || !gtk_widget_compute_point(widget.gobj(), GTK_WIDGET(native), &point, &at)) return false;
  wx = at.x;
  wy = at.y;
  while (!GTK_IS_WINDOW(native)) {
    GdkSurface* surface = gtk_native_get_surface(native);
    if (!GDK_IS_POPUP(surface)) return false;
    double left = 0, top = 0;
    gtk_native_get_surface_transform(native, &left, &top);
    wx += left + gdk_popup_get_position_x(GDK_POPUP(surface));
    wy += top + gdk_popup_get_position_y(GDK_POPUP(surface));
    GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(native));
    native = parent ? gtk_widget_get_native(parent) : nullptr;
    if (!native) return false;
    gtk_native_get_surface_transform(native, &left, &top);
    wx -= left;
    wy -= top;
  }
  window = GTK_WINDOW(native);
  return true;
}

bool pointerOntoOnCompositor(Gtk::Widget& widget, double x, double y) {
  GtkWindow* window = nullptr;
  double wx = 0, wy = 0;
  // Asked again before each move: a bar that has just shown itself may still be on its way.
  for (int away : {4, 0}) {
    if (!runUntil([&] { return inWindow(widget, x, y, window, wx, wy); })) {
      ADD_FAILURE() << "the widget " << widget.get_name() << " is not on screen";
      return false;
    }
    if (!remote::movePointer(window, wx + away, wy + away)) return false;
  }
  return true;
}

}  // namespace

bool pointerOnto(Gtk::Widget& widget, double x, double y) {
  if (onWayland()) return pointerOntoOnCompositor(widget, x, y);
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
  if (onWayland()) return clicked;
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

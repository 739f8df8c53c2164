#pragma once

#include <gtk/gtk.h>

#include <string>

namespace tessaline::test {

// Whether the test's windows are on a Wayland compositor rather than an X server.
bool onWayland();

// The window that a user's input reaches when a test names no window: the focused one, else the
// newest shown. Null when no window is shown.
GtkWindow* inputWindow();

// A user's pointer and keyboard on GNOME's compositor, through its remote-desktop interface on the
// compositor's session bus, as a remote-desktop client drives it. Pointer positions are absolute on
// the compositor's monitor, through a screen-cast stream of it.
//
// A Wayland client is not told where its windows are on the screen: the first move onto a window
// finds its place by moving the pointer over it and reading where GTK saw the pointer arrive. Each
// move is checked the same way, so a window that the compositor has moved or resized is found
// again.
namespace remote {

// Moves the pointer onto this point of the window, in the window widget's own coordinates (where
// the content begins, inside any frame or shadow that the window draws itself).
bool movePointer(GtkWindow* window, double x, double y);
// Presses or releases a button by its evdev code (BTN_LEFT, BTN_RIGHT, BTN_SIDE...).
bool button(unsigned evdevCode, bool pressed);
// Presses or releases a key by its keysym (GDK's key values are X keysyms), with Shift where the
// keysym needs it, or by its evdev code.
bool key(unsigned keysym, bool pressed);
bool keycode(unsigned evdevCode, bool pressed);
// Turns the wheel by notches on an axis (0 vertical, 1 horizontal), positive down or right.
bool scroll(unsigned axis, int notches);

}  // namespace remote
}  // namespace tessaline::test

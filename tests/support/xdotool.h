#pragma once

#include <string>

namespace Gtk {
class Widget;
}

namespace tessaline::test {

// Runs xdotool with these arguments against the test's display, as a user's keys and pointer
// reach a window: through the X server. Answers whether it ran and succeeded; a failure to start
// it is a test failure of its own.
bool xdotool(const std::string& arguments);

// Moves the pointer onto this point of the widget (in the widget's own coordinates) through the X
// server, coming from a few pixels away: GTK takes a button press only once it has seen the
// pointer move inside its window.
bool pointerOnto(Gtk::Widget& widget, double x, double y);
// The user's click of the widget's middle with the first button, through the X server. The
// widget's window must be on top there: without a window manager every window sits at the
// screen's corner.
bool clickOnScreen(Gtk::Widget& widget);
// The first button pressed and released where the pointer already is, as a user clicks again
// without moving.
bool clickInPlace();

// Keys pressed and released in turn as the user's keyboard sends them, to whichever window has
// the keyboard: names as xdotool's "key" takes them ("Return", "ctrl+q", "Escape Escape").
bool pressKeys(const std::string& keys);
// Text typed on the keyboard, one character after another, into whichever window has it.
bool typeText(const std::string& text);

}  // namespace tessaline::test

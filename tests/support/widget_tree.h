#pragma once

#include <gtkmm/widget.h>

#include <string>
#include <vector>

namespace tessaline::test {

// The first descendant (or the widget itself) with this widget name, or nullptr.
Gtk::Widget* findByName(Gtk::Widget& root, const std::string& name);

// Every descendant (and the widget itself) with this widget name, in tree order.
std::vector<Gtk::Widget*> findAllByName(Gtk::Widget& root, const std::string& name);

// Every descendant of this GType, in tree order (GtkLabel, GtkButton, ...).
std::vector<Gtk::Widget*> findByType(Gtk::Widget& root, GType type);

// The texts of every label below root that is drawn (visible up to the root), in tree order.
std::vector<std::string> visibleLabels(Gtk::Widget& root);

// Visible in the sense a user sees it: it and every ancestor up to root are visible.
bool shownWithin(Gtk::Widget& widget, Gtk::Widget& root);

// The user's click on a button (or check button): its window brought to the front and given the
// keyboard, the pointer moved onto the button's middle through the display server and its first
// button pressed there. Returns once the button's own handlers have run; a click that does not
// reach them in a generous time, because something lies over the button or it does not take
// presses, fails the test.
void click(Gtk::Widget& button);

// Brings the widget's window to the front with the keyboard, as the user's click on its title
// would, and answers whether the toolkit saw it take the keyboard.
bool focusWindowOf(Gtk::Widget& widget);

}  // namespace tessaline::test

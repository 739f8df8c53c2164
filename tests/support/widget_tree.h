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

// A press of a button as its click handler sees it. (Keyboard activation of a GTK button only
// clicks after a short animation and folds presses made during it into one.)
void click(Gtk::Widget& button);

}  // namespace tessaline::test

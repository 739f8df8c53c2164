#pragma once

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

namespace tessaline {

// The name screen readers read for a widget, where GTK would otherwise give its toolkit role or
// nothing. gtkmm 4.8 has no wrapper for it. The widget's role must allow a name: newer GTK (4.18)
// reads one of the generic role (a plain box, overlay or scrolled window, a widget of the
// program's own) without it.
inline void setAccessibleName(Gtk::Widget& widget, const char* name) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
}

// Gives a part of the window that is read as a whole a role that carries a name (a group, an
// image, a dialog). GTK takes a role only until the widget reaches the accessibility bus, so this
// is called while the widget is built.
inline void setAccessibleRole(Gtk::Widget& widget, GtkAccessibleRole role) {
  g_object_set(widget.gobj(), "accessible-role", role, nullptr);
}

inline void setAccessibleRoleAndName(Gtk::Widget& widget, GtkAccessibleRole role, const char* name) {
  setAccessibleRole(widget, role);
  setAccessibleName(widget, name);
}

// Keeps a widget that says nothing (an empty label kept for the layout) away from screen readers.
// The hidden state would not do: GTK 4.18 clears it whenever the widget is mapped.
inline void setPresentationOnly(Gtk::Widget& widget) {
  g_object_set(widget.gobj(), "accessible-role", GTK_ACCESSIBLE_ROLE_PRESENTATION, nullptr);
}

}  // namespace tessaline

#pragma once

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

namespace tessaline {

// The name screen readers read for a widget, where GTK would otherwise give its toolkit role or
// nothing. gtkmm 4.8 has no wrapper for it.
inline void setAccessibleName(Gtk::Widget& widget, const char* name) {
  gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
}

}  // namespace tessaline

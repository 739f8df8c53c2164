#include "icon_button.h"

#include <gtk/gtk.h>

namespace tessaline {

IconButton::IconButton(const std::string& iconName, const std::string& accessibleName) {
  set_icon_name(iconName);
  set_tooltip_text(accessibleName);
  gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, accessibleName.c_str(), -1);
}

}  // namespace tessaline

/*
 * Gives a button one text that serves as both its tooltip and its accessible name.
 */
#include "icon_button.h"

#include "accessible_name.h"

namespace tessaline {

IconButton::IconButton(const std::string& iconName, const std::string& accessibleName) {
  set_icon_name(iconName);
  set_tooltip_text(accessibleName);
  setAccessibleName(*this, accessibleName.c_str());
}

}  // namespace tessaline

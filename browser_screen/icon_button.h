#pragma once

#include <gtkmm/button.h>

#include <string>

namespace tessaline {

// A button that shows only an icon. Screen readers read its name, and pointer users see it as
// a tooltip, since the icon alone says nothing to either.
class IconButton final : public Gtk::Button {
 public:
  IconButton(const std::string& iconName, const std::string& accessibleName);
};

}  // namespace tessaline

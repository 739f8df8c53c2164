#pragma once

#include <gtkmm/label.h>

#include <optional>
#include <string>

namespace tessaline {

// What the label says of a link to `url` from a page of the site `siteHost`: the host and path
// for a link within the site, the same after "Autre site : " for one that leaves it, the address
// itself for one that opens another application (mail, telephone). Nothing for a script's link.
std::string linkTargetText(const std::string& url, const std::string& siteHost);

// The small label at the page's bottom edge that tells where the hovered link leads. It never
// takes focus or the pointer, so it cannot stand between the user and the page.
class LinkTargetLabel final : public Gtk::Label {
 public:
  LinkTargetLabel();

  // A link to this address is under the pointer; none when it left every link.
  void showFor(const std::optional<std::string>& url, const std::string& siteHost);
};

}  // namespace tessaline

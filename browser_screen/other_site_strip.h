#pragma once

#include "web_view.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <functional>
#include <optional>
#include <string>

namespace tessaline {

// The strip under the top bar while the page is another site's: a padlock (or a warning and
// "Non sécurisé" without encryption), the host of the page's origin, the whole address as a
// tooltip, and a button that hands a web address to the user's browser. Hidden while the page is
// the site's own; a page whose origin is not known is marked, as "Origine inconnue".
class OtherSiteStrip final : public Gtk::Box {
 public:
  explicit OtherSiteStrip(std::function<void(const std::string& url)> openInBrowser);

  // Shows the strip for a page of another site or of an unknown one; hides it for the site's own,
  // or none.
  void showFor(const std::optional<PageAddress>& page, const std::string& siteHost);

 private:
  std::function<void(const std::string&)> openInBrowser_;
  std::string url_;
  Gtk::Image icon_;
  Gtk::Label insecure_;
  Gtk::Label host_;
  Gtk::Button open_;
};

}  // namespace tessaline

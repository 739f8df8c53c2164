#pragma once

#include "web_view.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <sigc++/connection.h>

#include <string>

namespace tessaline {

// A short French notice over the top of a page that shows itself fullscreen: whose page it is and
// how to leave, and, for a page that is not the site's, that it is not. With the bars gone, a page
// could draw the site's red bar and logo itself; this is drawn by the window, above the page. It
// goes by itself after a few seconds and never takes the pointer, so the page keeps its clicks.
class FullscreenNotice final : public Gtk::Box {
 public:
  FullscreenNotice();
  ~FullscreenNotice() override;

  // Shows the notice for this page, for its full time again if it already shows.
  void showFor(const PageAddress& page, const std::string& siteHost);
  // Takes it away at once: the page is no longer fullscreen.
  void close();

 private:
  Gtk::Label text_;
  sigc::connection hide_;
};

}  // namespace tessaline

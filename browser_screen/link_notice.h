#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <sigc++/connection.h>

namespace tessaline {

// A short French notice over the bottom of the page, for a link the user followed that nothing
// could open: the page stays as it was, and the notice goes by itself after a few seconds.
class LinkNotice final : public Gtk::Box {
 public:
  LinkNotice();
  ~LinkNotice() override;

  // Shows the notice, for its full time again if it already shows.
  void show();

 private:
  Gtk::Label text_;
  sigc::connection hide_;
};

}  // namespace tessaline

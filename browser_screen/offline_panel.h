#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>

namespace tessaline {

// Shown instead of the page while the machine has no network: the message and a retry button,
// centred in the content area.
class OfflinePanel final : public Gtk::Box {
 public:
  explicit OfflinePanel(std::function<void()> retry);

  Gtk::Button& retryButton() { return retry_; }

 private:
  Gtk::Label message_;
  Gtk::Button retry_;
};

}  // namespace tessaline

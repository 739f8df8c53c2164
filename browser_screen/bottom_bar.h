#pragma once

#include "icon_button.h"

#include <gtkmm/box.h>

#include <functional>

namespace tessaline {

// Back, forward and reload under the page. Each press acts at once and waits for nothing.
class BottomBar final : public Gtk::Box {
 public:
  BottomBar(std::function<void()> back, std::function<void()> forward, std::function<void()> reload);

 private:
  Gtk::Box row_;
  IconButton back_;
  IconButton forward_;
  IconButton reload_;
};

}  // namespace tessaline

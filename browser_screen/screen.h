#pragma once

#include <gtkmm/box.h>

#include <functional>

namespace tessaline {

// A page of the screen stack.
class Screen : public Gtk::Box {
 public:
  using BackAnswer = std::function<void(bool grant)>;

  Screen() : Gtk::Box(Gtk::Orientation::VERTICAL) {}

  // The stack asks before it removes this screen on a back request. The answer must come later,
  // from the main loop, never from inside this call: granting destroys the screen.
  virtual void backRequested(BackAnswer answer) = 0;

  // Called when the screen comes on top, so that keys reach it and not a covered screen.
  virtual void takeFocus() { child_focus(Gtk::DirectionType::TAB_FORWARD); }
};

}  // namespace tessaline

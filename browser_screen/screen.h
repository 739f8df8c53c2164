#pragma once

#include <gtkmm/box.h>
#include <gtkmm/stack.h>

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

  // The platform's forward action, which never closes or opens a screen.
  virtual void forwardRequested() {}

  // Called when the screen comes on top, so that keys reach it and not a covered screen.
  virtual void takeFocus() { child_focus(Gtk::DirectionType::TAB_FORWARD); }

  // What screen readers call the screen, such as its page's title. A stack shows its screens as
  // pages, which is where the name goes.
  void setTitle(const Glib::ustring& title) {
    title_ = title;
    if (auto* stack = dynamic_cast<Gtk::Stack*>(get_parent())) stack->get_page(*this)->property_title() = title_;
  }
  const Glib::ustring& title() const { return title_; }

 private:
  Glib::ustring title_ = "Tessaline";
};

}  // namespace tessaline

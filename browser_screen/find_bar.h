#pragma once

#include "icon_button.h"
#include "web_view.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/searchentry.h>

#include <functional>
#include <string>

namespace tessaline {

// What the count beside the field reads: "3 sur 12", "Aucun résultat", or nothing before a
// search has a text.
std::string findCountText(const FindResult& result);

// The bar that searches the page, above the bottom bar: the field, the count, previous and next,
// and a button that closes it. Enter and the next button step forward, Shift+Enter and the
// previous button back; Escape in the field closes it.
class FindBar final : public Gtk::Box {
 public:
  FindBar(std::function<void(const std::string& text, FindStep step)> find, std::function<void()> closed);

  // Shows the bar with the keyboard in the field and its text selected, ready to be typed over.
  void open();
  // Hides the bar and reports it closed; nothing if it is not open.
  void close();
  bool isOpen() const { return get_visible(); }
  // A step from the keyboard shortcuts; does nothing without a text to look for.
  void step(FindStep step);
  // Shows where the search stands, if it is for the text in the field now.
  void showResult(const FindResult& result);
  std::string text() const;

 private:
  std::function<void(const std::string&, FindStep)> find_;
  std::function<void()> closed_;
  Gtk::SearchEntry entry_;
  Gtk::Label count_;
  IconButton previous_;
  IconButton next_;
  IconButton close_;
};

}  // namespace tessaline

#pragma once

#include "icon_button.h"
#include "web_view.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/version.h>
#if GTKMM_CHECK_VERSION(4, 14, 0)
#include <gtkmm/searchentry2.h>
#else
#include <gtkmm/searchentry.h>
#endif

#include <functional>
#include <optional>
#include <string>

namespace tessaline {

// GTK's search field; gtkmm 4.14 wraps it anew, as a full Gtk::Editable.
#if GTKMM_CHECK_VERSION(4, 14, 0)
using SearchField = Gtk::SearchEntry2;
#else
using SearchField = Gtk::SearchEntry;
#endif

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
  // Shows where the search stands, if it is for the text in the field now; a result for any other
  // text is dropped.
  void showResult(const FindResult& result);
  std::string text() const;

 private:
  void primarySelectionChanged();

  std::function<void(const std::string&, FindStep)> find_;
  std::function<void()> closed_;
  SearchField entry_;
  Gtk::Label count_;
  // The text the count is for.
  std::string counted_;
  // What the field last selected, and the desktop's primary selection that it made of it (only
  // compared, never used), so that a selection the page takes from it can be given back.
  struct Selected {
    int start = 0;
    int end = 0;
    std::string text;
  };
  std::optional<Selected> selected_;
  const void* fieldsPrimary_ = nullptr;
  IconButton previous_;
  IconButton next_;
  IconButton close_;
};

}  // namespace tessaline

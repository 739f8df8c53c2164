#pragma once

#include "page_request_queue.h"
#include "page_requests.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <memory>

namespace tessaline {

// The page's alert, confirm, prompt and "leave this page?" as a card over the page area only,
// modal to the page: the page takes no input while it shows, and the bars around stay usable, so
// a page that raises dialogs without end never holds the window. Escape cancels. From the third
// dialog of one page in a row on, the card offers to silence the page until it navigates.
class ScriptDialogOverlay final : public Gtk::Box {
 public:
  // showingChanged tells when the card comes up or goes, so that the page can be held still
  // and later given the keyboard back.
  explicit ScriptDialogOverlay(std::function<void(bool showing)> showingChanged);
  ~ScriptDialogOverlay() override;

  void show(std::shared_ptr<ScriptDialogRequest> request);
  // A new page starts: the count of dialogs in a row and the silence end with the old one.
  void pageChanged();
  // Cancels every dialog, shown or waiting.
  void cancelAll();

  bool showing() const { return !requests_.empty(); }

  Gtk::Label& title() { return title_; }
  Gtk::Label& message() { return message_; }
  Gtk::Entry& entry() { return entry_; }
  Gtk::CheckButton& silence() { return silence_; }
  Gtk::Button& acceptButton() { return accept_; }
  Gtk::Button& cancelButton() { return cancel_; }

 private:
  void answer(bool accepted);
  void showFront();

  std::function<void(bool)> showingChanged_;
  PageRequestQueue<ScriptDialogRequest> requests_{[this] { showFront(); }};
  unsigned inARow_ = 0;
  bool silenced_ = false;

  Gtk::Box card_;
  Gtk::Label title_;
  Gtk::ScrolledWindow messageScroller_;
  Gtk::Label message_;
  Gtk::Entry entry_;
  Gtk::CheckButton silence_;
  Gtk::Box buttons_;
  Gtk::Button cancel_;
  Gtk::Button accept_;
};

}  // namespace tessaline

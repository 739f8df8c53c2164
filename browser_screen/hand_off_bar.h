#pragma once

#include "page_request_queue.h"
#include "page_requests.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <sigc++/connection.h>

#include <memory>
#include <string>

namespace tessaline {

// "Ouvrir ce lien avec Outil ?": the question the bar asks, and the line under it that says which
// scheme and whose page ("Lien x-outil: demandé par exemple.org").
std::string handOffQuestion(const HandOffRequest& request);
std::string handOffDetail(const HandOffRequest& request);

// A bar above the page that asks the user before another site's page starts a desktop application
// with an address, with "Annuler" and "Ouvrir". The site's own pages (its host and its subdomains)
// are not asked: their mail and telephone links go straight through, as any of their links do.
// The other requests wait their turn, one shown at a time, and leave the queue when their page
// withdraws them by navigating away.
class HandOffBar final : public Gtk::Box {
 public:
  explicit HandOffBar(std::string siteHost);
  ~HandOffBar() override;

  void ask(std::shared_ptr<HandOffRequest> request);
  // Cancels every request, shown or waiting.
  void cancelAll();

  bool asking() const { return !requests_.empty(); }

 private:
  void answer(bool open);
  void showFront();

  std::string siteHost_;
  PageRequestQueue<HandOffRequest> requests_{[this] { showFront(); }};
  Gtk::Label question_;
  Gtk::Label detail_;
  Gtk::Box buttons_;
  Gtk::Button cancel_;
  Gtk::Button open_;
  sigc::connection arming_;
};

}  // namespace tessaline

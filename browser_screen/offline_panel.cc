/*
 * Stacks a message above a retry button whose click runs the callback given to the constructor.
 */
#include "offline_panel.h"

namespace tessaline {

namespace {
constexpr int kGapBelowMessage = 10;
}

OfflinePanel::OfflinePanel(std::function<void()> retry)
    : Gtk::Box(Gtk::Orientation::VERTICAL, kGapBelowMessage), message_("Pas de connexion"), retry_("Réessayer") {
  set_name("offline-panel");
  set_halign(Gtk::Align::CENTER);
  set_valign(Gtk::Align::CENTER);
  // Expanding claims the spare room around the panel, which the centre alignment needs.
  set_hexpand(true);
  set_vexpand(true);
  retry_.set_halign(Gtk::Align::CENTER);
  retry_.signal_clicked().connect(std::move(retry));
  append(message_);
  append(retry_);
}

}  // namespace tessaline

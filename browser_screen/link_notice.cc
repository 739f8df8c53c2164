/*
 * Builds a fixed message that starts hidden; show() reveals it and starts a timeout that hides it
 * again.
 */
#include "link_notice.h"

#include <glibmm/main.h>

namespace tessaline {

namespace {
constexpr unsigned kShownSeconds = 5;
}  // namespace

LinkNotice::LinkNotice() : text_("Aucune application ne peut ouvrir ce lien.") {
  set_name("link-notice");
  add_css_class("link-notice");
  set_halign(Gtk::Align::CENTER);
  set_valign(Gtk::Align::END);
  text_.set_name("link-notice-text");
  text_.set_wrap(true);
  append(text_);
  // Over the page without taking its clicks.
  set_can_target(false);
  set_visible(false);
}

// The timeout captures this, so it must not outlive the notice.
LinkNotice::~LinkNotice() { hide_.disconnect(); }

void LinkNotice::show() {
  // A timeout left from an earlier call would cut the new showing short.
  hide_.disconnect();
  set_visible(true);
  hide_ = Glib::signal_timeout().connect_seconds(
      [this] {
        set_visible(false);
        return false;
      },
      kShownSeconds);
}

}  // namespace tessaline

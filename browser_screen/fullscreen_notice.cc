#include "fullscreen_notice.h"

#include "accessible_name.h"
#include "navigation_policy.h"

#include <glibmm/main.h>
#include <glibmm/markup.h>

namespace tessaline {

namespace {
// Long enough to read the line twice, short enough not to sit over a film.
constexpr unsigned kShownSeconds = 4;

std::string bold(const std::string& text) { return "<b>" + Glib::Markup::escape_text(text) + "</b>"; }
}  // namespace

FullscreenNotice::FullscreenNotice() {
  set_name("fullscreen-notice");
  add_css_class("fullscreen-notice");
  setAccessibleRoleAndName(*this, GTK_ACCESSIBLE_ROLE_GROUP, "Plein écran");
  set_halign(Gtk::Align::CENTER);
  set_valign(Gtk::Align::START);
  text_.set_name("fullscreen-notice-text");
  text_.set_wrap(true);
  text_.set_justify(Gtk::Justification::CENTER);
  append(text_);
  // Over the page without taking its clicks.
  set_can_target(false);
  set_visible(false);
}

FullscreenNotice::~FullscreenNotice() { hide_.disconnect(); }

void FullscreenNotice::showFor(const PageAddress& page, const std::string& siteHost) {
  const bool known = page.origin && !page.origin->host.empty();
  // Named as the other-site strip names it; a page whose origin cannot be known is never the site's.
  std::string markup = bold(known ? page.origin->host : "Origine inconnue") + " est en plein écran";
  if (!known || !isSiteHost(page.origin->host, siteHost)) markup += " · Ce n’est pas " + bold(siteHost);
  markup += " · Échap pour quitter";
  text_.set_markup(markup);

  hide_.disconnect();
  set_visible(true);
  hide_ = Glib::signal_timeout().connect_seconds(
      [this] {
        set_visible(false);
        return false;
      },
      kShownSeconds);
}

void FullscreenNotice::close() {
  hide_.disconnect();
  set_visible(false);
}

}  // namespace tessaline

#include "other_site_strip.h"

#include "accessible_name.h"
#include "navigation_policy.h"

#include <gtk/gtk.h>

namespace tessaline {

namespace {
constexpr int kSpacing = 6;
}  // namespace

OtherSiteStrip::OtherSiteStrip(std::function<void(const std::string& url)> openInBrowser)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, kSpacing), openInBrowser_(std::move(openInBrowser)),
      insecure_("Non sécurisé"), open_("Ouvrir dans le navigateur") {
  set_name("other-site-strip");
  add_css_class("other-site-strip");
  setAccessibleRoleAndName(*this, GTK_ACCESSIBLE_ROLE_GROUP, "Page d’un autre site");
  icon_.set_name("other-site-icon");
  insecure_.set_name("other-site-insecure");
  host_.set_name("other-site-host");
  host_.set_hexpand(true);
  host_.set_xalign(0.0f);
  host_.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
  open_.set_name("open-in-browser-button");
  open_.signal_clicked().connect([this] {
    if (!url_.empty() && openInBrowser_) openInBrowser_(url_);
  });
  append(icon_);
  append(insecure_);
  append(host_);
  append(open_);
  set_visible(false);
}

void OtherSiteStrip::showFor(const std::optional<PageAddress>& page, const std::string& siteHost) {
  if (!page || !page->url || (page->origin && isSiteHost(page->origin->host, siteHost))) {
    url_.clear();
    set_visible(false);
    return;
  }
  const auto scheme = schemeOf(*page->url);
  // Only a web address can go to the browser; a page another site made in this window cannot.
  const bool web = scheme && (*scheme == "http" || *scheme == "https");
  url_ = web ? *page->url : std::string();
  open_.set_visible(web);
  // The padlock only for a page that came over an accepted certificate: the program's own page
  // for a refused one came over nothing.
  const bool secure = page->origin && page->encrypted;
  icon_.set_from_icon_name(secure ? "channel-secure-symbolic" : "dialog-warning-symbolic");
  // The icon says what the words beside it say, or what the tooltip says.
  setAccessibleName(icon_, secure ? "Connexion chiffrée" : "Connexion non chiffrée");
  insecure_.set_visible(page->origin && !secure);
  host_.set_text(originName(page->origin));
  set_tooltip_text(*page->url);
  set_visible(true);
}

}  // namespace tessaline

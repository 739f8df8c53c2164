#include "top_bar.h"

#include "accessible_name.h"
#include "resources.h"

#include <gdkmm/texture.h>
#include <gtkmm/snapshot.h>
#include <gtkmm/version.h>

namespace tessaline {

namespace {
constexpr int kGapAfterLogo = 10;
// The logo is drawn so that one logical unit covers three of its pixels.
constexpr int kLogoScale = 3;

Glib::RefPtr<Gdk::Texture> logoImage() {
  registerResources();
  return Gdk::Texture::create_from_resource(std::string(kResourcePrefix) + "/images/Logo.png");
}

}  // namespace

ScaledImage::ScaledImage(const Glib::RefPtr<Gdk::Texture>& texture, int scale)
    : Glib::ObjectBase("TessalineScaledImage"),
      texture_(texture),
      width_(texture->get_width() / scale),
      height_(texture->get_height() / scale) {}

void ScaledImage::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                                int& minimumBaseline, int& naturalBaseline) const {
  minimumBaseline = naturalBaseline = -1;
  minimum = natural = orientation == Gtk::Orientation::HORIZONTAL ? width_ : height_;
}

void ScaledImage::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  // Centred in whatever the layout gave, at exactly the scaled size.
  const float x = (get_width() - width_) / 2.0f;
  const float y = (get_height() - height_) / 2.0f;
#if GTKMM_CHECK_VERSION(4, 12, 0)
  snapshot->append_texture(texture_, Gdk::Graphene::Rect(x, y, static_cast<float>(width_), static_cast<float>(height_)));
#else
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(x, y, static_cast<float>(width_), static_cast<float>(height_));
  snapshot->append_texture(texture_, &bounds);
#endif
}

TopBar::TopBar(std::function<void()> home, WindowControls controls)
    : home_("go-home-symbolic", "Accueil"),
      title_(Gtk::Orientation::HORIZONTAL, kGapAfterLogo),
      logo_(logoImage(), kLogoScale) {
  set_name("top-bar");
  add_css_class("top-bar");

  home_.set_name("home-button");
  home_.add_css_class("flat");
  home_.set_valign(Gtk::Align::CENTER);
  home_.signal_clicked().connect(std::move(home));

  logo_.set_name("logo");
  logo_.set_valign(Gtk::Align::CENTER);
  setAccessibleRoleAndName(logo_, GTK_ACCESSIBLE_ROLE_IMG, "Tessaline");

  titleText_.set_name("title");
  titleText_.add_css_class("title-text");
  // Empty, it would reach screen readers under the toolkit's name for a label, or as nothing.
  setPresentationOnly(titleText_);

  // The title row is centred in the space that the home button leaves.
  title_.set_hexpand(true);
  title_.set_halign(Gtk::Align::CENTER);
  title_.append(logo_);
  title_.append(titleText_);

  if (controls == WindowControls::with) {
    startControls_ = std::make_unique<Gtk::WindowControls>(Gtk::PackType::START);
    startControls_->set_name("window-controls-start");
    showOnlyWhenHolding(*startControls_);
    append(*startControls_);
  }
  append(home_);
  append(title_);
  if (controls == WindowControls::with) {
    endControls_ = std::make_unique<Gtk::WindowControls>(Gtk::PackType::END);
    endControls_->set_name("window-controls-end");
    showOnlyWhenHolding(*endControls_);
    append(*endControls_);
  }
}

void TopBar::showOnlyWhenHolding(Gtk::WindowControls& controls) {
  // Each side shows what gtk-decoration-layout puts there, which is often nothing at one end
  // (GNOME's "appmenu:close"). An empty side is hidden, as GTK's own header bar hides it: shown,
  // it would reach screen readers as an unnamed group with nothing in it.
  g_object_bind_property(controls.gobj(), "empty", controls.gobj(), "visible",
                         GBindingFlags(G_BINDING_SYNC_CREATE | G_BINDING_INVERT_BOOLEAN));
}

}  // namespace tessaline

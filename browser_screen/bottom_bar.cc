/*
 * Builds a row of three icon buttons and connects each one's click directly to the callback given
 * for it.
 */
#include "bottom_bar.h"

#include "button_row_layout.h"

namespace tessaline {

namespace {
constexpr int kButtonSpacing = 8;
}

BottomBar::BottomBar(std::function<void()> back, std::function<void()> forward, std::function<void()> reload)
    : back_("go-previous-symbolic", "Page précédente"),
      forward_("go-next-symbolic", "Page suivante"),
      reload_("view-refresh-symbolic", "Recharger") {
  set_name("bottom-bar");
  add_css_class("bottom-bar");

  back_.set_name("back-button");
  forward_.set_name("forward-button");
  reload_.set_name("reload-button");
  back_.signal_clicked().connect(std::move(back));
  forward_.signal_clicked().connect(std::move(forward));
  reload_.signal_clicked().connect(std::move(reload));

  row_.set_name("navigation-buttons");
  // Replaces the box's own layout, so the spacing is given here and not to the box; the buttons
  // stack when the row does not fit.
  row_.set_layout_manager(ButtonRowLayout::create(kButtonSpacing));
  row_.set_hexpand(true);
  row_.append(back_);
  row_.append(forward_);
  row_.append(reload_);
  append(row_);
}

}  // namespace tessaline

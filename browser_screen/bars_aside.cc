/*
 * Hides a set of bars and holds them hidden by watching each one's visible property, then asks
 * each bar's wanted() when they come back.
 */
#include "bars_aside.h"

namespace tessaline {

BarsAside::BarsAside(std::vector<Bar> bars) : bars_(std::move(bars)) {}

BarsAside::~BarsAside() {
  for (sigc::connection& watch : watches_) watch.disconnect();
}

void BarsAside::setAside(bool aside) {
  if (aside == aside_) return;
  aside_ = aside;
  // The watches go before any bar is shown again, or they would hide it at once.
  for (sigc::connection& watch : watches_) watch.disconnect();
  watches_.clear();
  for (Bar& bar : bars_) {
    if (aside) {
      Gtk::Widget* widget = bar.widget;
      widget->set_visible(false);
      watches_.push_back(widget->property_visible().signal_changed().connect([widget] {
        if (widget->get_visible()) widget->set_visible(false);
      }));
    } else {
      bar.widget->set_visible(bar.wanted());
    }
  }
}

}  // namespace tessaline

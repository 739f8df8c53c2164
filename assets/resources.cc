#include "resources.h"

#include <gdkmm/display.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <string>

extern "C" void tessaline_register_resource(void);

namespace tessaline {

void registerResources() {
  static const bool registered = (tessaline_register_resource(), true);
  (void)registered;
}

void installStyleSheet() {
  static const bool installed = [] {
    registerResources();
    auto css = Gtk::CssProvider::create();
    css->load_from_resource(std::string(kResourcePrefix) + "/style.css");
    Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return true;
  }();
  (void)installed;
}

}  // namespace tessaline

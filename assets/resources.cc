/*
 * Registers the compiled-in assets and puts their style sheet on the default display, each through
 * a function-local static so that a repeated call does nothing.
 */
#include "resources.h"

#include <gdkmm/display.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/version.h>
#if GTKMM_CHECK_VERSION(4, 10, 0)
#include <gtkmm/styleprovider.h>
#else
#include <gtkmm/stylecontext.h>
#endif

#include <string>

extern "C" void tessaline_register_resource(void);

namespace tessaline {

void registerResources() {
  static const bool registered = (tessaline_register_resource(), true);
  (void)registered;
}

void installStyleSheet() {
  static const bool installed = [] {
    // The provider reads the sheet from the registered assets, so they must be there first;
    // callers need not see to that order themselves.
    registerResources();
    auto css = Gtk::CssProvider::create();
    css->load_from_resource(std::string(kResourcePrefix) + "/style.css");
#if GTKMM_CHECK_VERSION(4, 10, 0)
    Gtk::StyleProvider::add_provider_for_display(Gdk::Display::get_default(), css,
                                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
#else
    Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
#endif
    return true;
  }();
  (void)installed;
}

}  // namespace tessaline

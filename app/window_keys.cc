/*
 * Adds two shortcuts to a window through one controller, which the window then owns.
 */
#include "window_keys.h"

#include <gtkmm/shortcutcontroller.h>

namespace tessaline {

void addCloseAndQuitKeys(Gtk::Window& window, std::function<void()> quit) {
  auto keys = Gtk::ShortcutController::create();
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->add_shortcut(
      Gtk::Shortcut::create(Gtk::ShortcutTrigger::parse_string("<Control>w"),
                            Gtk::CallbackAction::create([&window](Gtk::Widget&, const Glib::VariantBase&) {
                              // This is Gtk::Window's close(), which raises the close request: the
                              // main window can still refuse there, and a PopupWindow goes on to
                              // its own close().
                              window.close();
                              // True marks the key as handled, so the page does not get it too.
                              return true;
                            })));
  keys->add_shortcut(Gtk::Shortcut::create(
      Gtk::ShortcutTrigger::parse_string("<Control>q"),
      Gtk::CallbackAction::create([quit = std::move(quit)](Gtk::Widget&, const Glib::VariantBase&) {
        quit();
        return true;
      })));
  window.add_controller(keys);
}

}  // namespace tessaline

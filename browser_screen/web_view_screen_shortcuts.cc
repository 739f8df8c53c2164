/*
 * Turns keys, and Ctrl with the wheel, into a browser screen's actions: history, reload, home,
 * zoom, find and print. A key controller and a scroll controller sit on the screen's own widget
 * and act in the capture phase. The page actions read webViewController when the key comes, so
 * they reach the web view of that moment even after a redraw has replaced it.
 */
#include <gtkmm/eventcontrollerscroll.h>
#include <gtkmm/shortcutcontroller.h>

#include "web_view_screen_state.h"

namespace tessaline {

void WebViewScreenState::addDesktopShortcuts() {
  // Captured before the page sees them, as a browser's own keys are: a page cannot take the way
  // back away from the user.
  auto keys = Gtk::ShortcutController::create();
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->set_scope(Gtk::ShortcutScope::LOCAL);
  // A bar separates alternatives, so "F5|<Control>r" answers to either. The action is copied into
  // the callback, which outlives this method.
  auto add = [&keys](const char* triggers, std::function<void()> action) {
    keys->add_shortcut(
        Gtk::Shortcut::create(Gtk::ShortcutTrigger::parse_string(triggers),
                              Gtk::CallbackAction::create([action](Gtk::Widget&, const Glib::VariantBase&) {
                                action();
                                // The key counts as handled even when the action did nothing, as
                                // Ctrl+F while offline.
                                return true;
                              })));
  };
  add("<Alt>Left|Back", [this] { context_.requestBack(); });
  add("<Alt>Right|Forward", [this] { goForward(webViewController); });
  add("F5|<Control>r|Reload|Refresh", [this] { reload(webViewController); });
  add("<Alt>Home|HomePage", [this] { context_.openHome(); });
  add("<Control>plus|<Control>equal|<Control>KP_Add", [this] { zoom(webViewController, Zoom::in); });
  add("<Control>minus|<Control>KP_Subtract", [this] { zoom(webViewController, Zoom::out); });
  add("<Control>0|<Control>KP_0", [this] { zoom(webViewController, Zoom::reset); });
  // In the find field, Ctrl+G reaches the bar through here too.
  add("<Control>f|Find", [this] {
    if (isConnected) findBar_.open();
  });
  add("<Control>g|F3", [this] { findBar_.step(FindStep::next); });
  add("<Control><Shift>g|<Shift>F3", [this] { findBar_.step(FindStep::previous); });
  add("<Control>p|Print", [this] { print(webViewController); });
  screen_.add_controller(keys);

  auto wheel = Gtk::EventControllerScroll::create();
  wheel->set_flags(Gtk::EventControllerScroll::Flags::VERTICAL);
  wheel->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  // The handler holds a raw pointer: a RefPtr to the controller inside its own signal would keep
  // it alive for good.
  wheel->signal_scroll().connect(
      [this, controller = wheel.get()](double, double dy) {
        if ((controller->get_current_event_state() & Gdk::ModifierType::CONTROL_MASK) !=
                Gdk::ModifierType::CONTROL_MASK ||
            dy == 0) {
          return false;
        }
        // Only the sign counts, not the size: a dy of -1 zooms in, 0.5 zooms out.
        zoom(webViewController, dy < 0 ? Zoom::in : Zoom::out);
        return true;
      },
      false);
  screen_.add_controller(wheel);
}

}  // namespace tessaline

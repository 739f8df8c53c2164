#include "popup_window.h"

#include "navigation_policy.h"

#include <giomm/application.h>
#include <glibmm/main.h>
#include <gtkmm/shortcutcontroller.h>

namespace tessaline {

namespace {
constexpr int kDefaultWidth = 480;
constexpr int kDefaultHeight = 640;
}  // namespace

PopupWindow::PopupWindow(std::function<void(PopupWindow*)> closed) : closed_(std::move(closed)) {
  set_name("popup-window");
  set_default_size(kDefaultWidth, kDefaultHeight);
  signal_close_request().connect(
      [this] {
        close();
        return true;
      },
      false);
  // Ctrl+W closes the pop-up, Ctrl+Q quits as from the main window.
  auto keys = Gtk::ShortcutController::create();
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->add_shortcut(Gtk::Shortcut::create(Gtk::ShortcutTrigger::parse_string("<Control>w"),
                                           Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
                                             close();
                                             return true;
                                           })));
  keys->add_shortcut(Gtk::Shortcut::create(Gtk::ShortcutTrigger::parse_string("<Control>q"),
                                           Gtk::CallbackAction::create([](Gtk::Widget&, const Glib::VariantBase&) {
                                             if (auto app = Gio::Application::get_default()) app->activate_action("quit");
                                             return true;
                                           })));
  add_controller(keys);
}

PopupWindow::~PopupWindow() {
  *alive_ = nullptr;
  unset_child();
}

std::unique_ptr<PopupWindow> PopupWindow::open(Gtk::Window& parent, PopupRequest& request, WebViewEvents events,
                                               std::function<void(PopupWindow*)> closed) {
  std::unique_ptr<PopupWindow> window(new PopupWindow(std::move(closed)));
  std::weak_ptr<PopupWindow*> alive = window->alive_;
  // The page's own events come through a handle that knows whether the window still exists.
  events.addressChanged = [alive](const std::optional<std::string>& url) {
    if (auto self = alive.lock(); self && *self) (*self)->setAddress(url);
  };
  events.closeRequested = [alive] {
    if (auto self = alive.lock(); self && *self) (*self)->close();
  };
  window->webView_ = request.open(std::move(events));
  if (!window->webView_) return nullptr;
  window->setAddress(request.url);
  window->set_transient_for(parent);
  window->set_icon_name(parent.get_icon_name());
  window->set_child(window->webView_->widget());
  window->present();
  return window;
}

void PopupWindow::setAddress(const std::optional<std::string>& url) {
  const auto host = url ? hostOf(*url) : std::nullopt;
  // A blank first page keeps the title until the page has a host.
  if (host) set_title(*host);
}

void PopupWindow::close() {
  if (closing_) return;
  closing_ = true;
  set_visible(false);
  // Called from inside the page's own signal or the window's close request: the web view and the
  // window go once those have returned.
  Glib::signal_idle().connect_once([alive = std::weak_ptr<PopupWindow*>(alive_)] {
    if (auto self = alive.lock(); self && *self && (*self)->closed_) (*self)->closed_(*self);
  });
}

}  // namespace tessaline

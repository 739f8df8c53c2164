#include "popup_window.h"

#include "desktop_launcher.h"
#include "navigation_policy.h"

#include <giomm/application.h>
#include <glibmm/main.h>

namespace tessaline {

namespace {
constexpr int kDefaultWidth = 480;
constexpr int kDefaultHeight = 640;
}  // namespace

PopupWindow::PopupWindow(std::string siteHost, std::function<void(PopupWindow*)> closed)
    : closed_(std::move(closed)), siteHost_(std::move(siteHost)), content_(Gtk::Orientation::VERTICAL),
      otherSiteStrip_([](const std::string& url) { openWithDesktop(url); }), handOffBar_(siteHost_) {
  set_name("popup-window");
  set_default_size(kDefaultWidth, kDefaultHeight);
  signal_close_request().connect(
      [this] {
        close();
        return true;
      },
      false);
}

PopupWindow::~PopupWindow() {
  *alive_ = nullptr;
  unset_child();
  // The page goes out of the window before its web view goes.
  if (webView_) content_.remove(webView_->widget());
}

std::unique_ptr<PopupWindow> PopupWindow::open(Gtk::Window& parent, PopupRequest& request, WebViewEvents events,
                                               const std::string& siteHost, std::function<void(PopupWindow*)> closed) {
  std::unique_ptr<PopupWindow> window(new PopupWindow(siteHost, std::move(closed)));
  std::weak_ptr<PopupWindow*> alive = window->alive_;
  // The page's own events come through a handle that knows whether the window still exists.
  events.addressChanged = [alive](const PageAddress& page) {
    if (auto self = alive.lock(); self && *self) (*self)->setAddress(page);
  };
  events.closeRequested = [alive] {
    if (auto self = alive.lock(); self && *self) (*self)->close();
  };
  events.handOffRequested = [alive](std::shared_ptr<HandOffRequest> request) {
    if (auto self = alive.lock(); self && *self) (*self)->handOffBar_.ask(std::move(request));
  };
  window->webView_ = request.open(std::move(events));
  if (!window->webView_) return nullptr;
  // Nothing has committed yet: whose page will show is not known before it does.
  window->setAddress(PageAddress{request.url, std::nullopt});
  window->set_transient_for(parent);
  window->set_icon_name(parent.get_icon_name());
  window->webView_->widget().set_vexpand(true);
  window->content_.append(window->otherSiteStrip_);
  window->content_.append(window->handOffBar_);
  window->content_.append(window->webView_->widget());
  window->set_child(window->content_);
  window->present();
  return window;
}

void PopupWindow::setAddress(const PageAddress& page) {
  // The title names whose page it is, as the strip does; a page that cannot say is not named after
  // whoever showed one here before.
  if (page.url) set_title(page.origin ? page.origin->host : "Origine inconnue");
  otherSiteStrip_.showFor(page, siteHost_);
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

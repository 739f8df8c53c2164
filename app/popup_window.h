#pragma once

#include "hand_off_bar.h"
#include "other_site_strip.h"
#include "web_view.h"

#include <gtkmm/box.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>

namespace tessaline {

// A pop-up a page opened (a sign-in or payment window that reports back to its opener): its own
// window over the main one, titled with the host of the page it shows and marked, as the main
// window is, while that page is not the site's. It closes when its page
// calls window.close() or when the user closes it; `closed` then hears of it, once, after the
// toolkit is done with the window, so the owner may destroy it there.
class PopupWindow final : public Gtk::Window {
 public:
  // Opens the request's page; nullptr when the page could not be given a web view.
  static std::unique_ptr<PopupWindow> open(Gtk::Window& parent, PopupRequest& request, WebViewEvents events,
                                           const std::string& siteHost, std::function<void(PopupWindow*)> closed);
  ~PopupWindow() override;

  void close();

 private:
  PopupWindow(std::string siteHost, std::function<void(PopupWindow*)> closed);
  void setAddress(const PageAddress& page);

  std::function<void(PopupWindow*)> closed_;
  std::string siteHost_;
  Gtk::Box content_;
  OtherSiteStrip otherSiteStrip_;
  // Asks about the pop-up's own page's hand-offs, in the window that page is in.
  HandOffBar handOffBar_;
  std::unique_ptr<WebView> webView_;
  bool closing_ = false;
  std::shared_ptr<PopupWindow*> alive_ = std::make_shared<PopupWindow*>(this);
};

}  // namespace tessaline

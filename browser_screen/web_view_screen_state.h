#pragma once

#include <giomm/cancellable.h>
#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <gtkmm/overlay.h>
#include <gtkmm/progressbar.h>

#include <memory>
#include <optional>
#include <string>

#include "bars_aside.h"
#include "bottom_bar.h"
#include "connectivity_query.h"
#include "connectivity_watch.h"
#include "desktop_launcher.h"
#include "download_strip.h"
#include "find_bar.h"
#include "fullscreen_notice.h"
#include "hand_off_bar.h"
#include "link_notice.h"
#include "link_target_label.h"
#include "offline_panel.h"
#include "other_site_strip.h"
#include "permission_bar.h"
#include "script_dialog_overlay.h"
#include "top_bar.h"
#include "web_view.h"
#include "web_view_screen.h"

namespace tessaline {

// Everything about a browser screen that changes while it lives. Changes to `progress` and
// `isConnected` go through update(), which schedules one redraw; the redraw makes the widgets
// match the fields.
class WebViewScreenState {
 public:
  WebViewScreenState(WebViewScreen& screen, const ScreenContext& context);
  ~WebViewScreenState();

  void checkConnectivity();
  void backRequested(Screen::BackAnswer answer);
  void takeFocus();

  std::weak_ptr<WebViewController> webViewController;
  double progress = 0.0;
  bool isConnected = true;
  unsigned redraws = 0;

 private:
  template <typename Change>
  void update(Change change);
  void redraw();
  void applyConnectivity(ConnectivityKind kind);
  void checkConnectivityCalmly();
  void followNetworkChanges(bool follow);
  WebViewEvents webViewEvents();
  void addDesktopShortcuts();
  WebViewEvents pageEvents(bool inPopup);
  void followLinkTargets();
  void setFullscreen(bool fullscreen);
  void watchTopEdge();
  void applyTitle(const std::string& title);
  bool progressShown() const { return progress < 1.0; }
  bool otherSiteStripShown() {
    otherSiteStrip_.showFor(webView_ ? std::optional<PageAddress>(address) : std::nullopt, siteHost_);
    return otherSiteStrip_.get_visible();
  }

  WebViewScreen& screen_;
  ScreenContext context_;

  TopBar topBar_;
  Gtk::ProgressBar progressBar_;
  Gtk::Box content_;
  OfflinePanel offlinePanel_;
  BottomBar bottomBar_;
  std::unique_ptr<WebView> webView_;

  // Set when the screen went offline, so that the web view is dropped at the next redraw even if
  // a connected answer arrives before that redraw runs: a screen that lost its network starts
  // again at the home page.
  bool webViewInvalidated_ = false;

  sigc::connection pendingRedraw_;
  Glib::RefPtr<Gio::Cancellable> cancellable_ = Gio::Cancellable::create();
  // Lets answers that arrive after the screen has gone find that out without touching it.
  std::shared_ptr<WebViewScreenState*> alive_ = std::make_shared<WebViewScreenState*>(this);

  // Held while the offline panel shows. A network that flaps sends bursts of changes; they cost
  // one check in flight and at most one more after it, which sees the latest state.
  std::unique_ptr<ConnectivityWatch::Subscription> networkChanges_;
  bool calmCheckInFlight_ = false;
  bool calmCheckQueued_ = false;
  PermissionBar permissionBar_;
  HandOffBar handOffBar_;
  ScriptDialogOverlay dialogs_;
  LinkNotice linkNotice_;
  // The page area with the dialogs over it, between the bars.
  Gtk::Overlay pageOverlay_;
  // Where the page is, for the other-site strip; and where the home page is, which is the site.
  PageAddress address;
  std::string siteHost_;
  OtherSiteStrip otherSiteStrip_{[](const std::string& url) { openWithDesktop(url); }};
  DownloadStrip downloadStrip_{context_.downloads};
  FindBar findBar_{[this](const std::string& text, FindStep step) { find(webViewController, text, step); },
                   [this] {
                     stopFinding(webViewController);
                     takeFocus();
                   }};
  // Where the link under the pointer leads, over the page's bottom edge.
  LinkTargetLabel linkTarget_;
  // Whose page is fullscreen, over its top edge; and whether the pointer is at that edge.
  FullscreenNotice fullscreenNotice_;
  bool pointerAtTop_ = false;
  // Out of the way while the page shows something fullscreen. The permission bar, the hand-off bar
  // and the find bar stay: each waits on the user, who must be able to see it to answer.
  BarsAside barsAside_{{
      {&topBar_, [this] { return !context_.topBarInWindow; }},
      {&progressBar_, [this] { return progressShown(); }},
      {&otherSiteStrip_, [this] { return otherSiteStripShown(); }},
      {&downloadStrip_, [this] { return downloadStrip_.hasLines(); }},
      {&bottomBar_, [] { return true; }},
  }};
};

template <typename Change>
void WebViewScreenState::update(Change change) {
  change();
  // Several updates before the redraw runs still make one redraw, as the toolkit's frame would.
  if (!pendingRedraw_.connected()) {
    pendingRedraw_ = Glib::signal_idle().connect(
        [this] {
          redraw();
          return false;
        },
        Glib::PRIORITY_HIGH_IDLE);
  }
}

}  // namespace tessaline

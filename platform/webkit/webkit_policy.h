#pragma once

#include "web_view.h"

#include <glib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace tessaline {

// A web view for a pop-up, related to its opener (same network session and web process, so the
// pop-up shares the program's cookies and can reach window.opener). WebKit loads its first page
// by itself. `created` receives the WebKit view, which the returned web view owns.
std::unique_ptr<WebView> createPopupWebView(WebKitWebView* opener, WebViewEvents events, WebKitWebView** created);

// Answers one web view's questions about where its pages may go, what opens in a new window and
// what is a download, through the view's WebViewEvents; hands addresses to the desktop.
class WebKitPolicy {
 public:
  // `events` must outlive this object (both belong to the same web view).
  WebKitPolicy(WebKitWebView* view, const WebViewEvents& events);
  ~WebKitPolicy();
  WebKitPolicy(const WebKitPolicy&) = delete;
  WebKitPolicy& operator=(const WebKitPolicy&) = delete;

  // The policy of a live web view of ours, or nullptr.
  static WebKitPolicy* of(WebKitWebView* view);

  // A download this view started, now that it has a name.
  void downloadStarted(std::shared_ptr<Download> download);
  // The next download comes from the user's own action in the program, not from the page.
  void userStartsDownload() { userDownload_ = true; }
  // Whether a download the page starts may go ahead (see admitDownload()): `proceed` hears the
  // answer once, at once or when the user has answered; a download still waiting when the page
  // loads another is refused.
  void admitDownload(std::function<void(bool)> proceed);

 private:
  static gboolean onDecidePolicy(WebKitWebView* view, gpointer decision, int type, gpointer self);
  static gpointer onCreate(WebKitWebView* view, gpointer action, gpointer self);
  static void onUriChanged(WebKitWebView* view, gpointer, gpointer self);
  static void onClose(WebKitWebView* view, gpointer self);
  static void onLoadChanged(WebKitWebView* view, int event, gpointer self);
  static gboolean onContextMenu(WebKitWebView* view, gpointer menu, gpointer hitTest, gpointer self);

  void reportAddress();
  void askPageForOrigin();
  NavigationDecision decide(gpointer action, bool newWindow);
  void act(NavigationDecision decision, const std::string& url);
  void handToDesktop(const std::string& url);

  WebKitWebView* view_;
  const WebViewEvents& events_;
  gpointer inputController_ = nullptr;
  // A page gets at most one hand-off to the desktop per user input: a click handler that opens
  // mail, then calls, then maps, opens the first only.
  bool handOffAllowed_ = true;
  // Likewise one pop-up per user input: a click that opens a hundred windows opens one.
  bool popupAllowed_ = true;
  // What the view last reported of its main page, and how many times its address changed: an
  // answer about a page's origin counts only for the address it was asked about.
  PageAddress address_;
  unsigned addressSerial_ = 0;
  bool userDownload_ = false;
  // The user's last press in the page, while no download has followed it.
  std::optional<std::chrono::steady_clock::time_point> unspentPress_;
  // This page load's downloads that followed no action of the user's, and the user's answer, if
  // asked, about letting it start more; with the downloads waiting for that answer.
  unsigned unaskedDownloads_ = 0;
  std::optional<bool> manyDownloadsAnswer_;
  std::weak_ptr<PermissionRequest> manyDownloadsRequest_;
  std::vector<std::function<void(bool)>> waitingDownloads_;
  unsigned pageLoads_ = 0;
  void newPageLoad();
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tessaline

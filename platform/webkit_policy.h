#pragma once

#include "web_view.h"

#include <glib.h>

#include <memory>
#include <string>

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
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tessaline

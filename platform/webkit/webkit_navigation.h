#pragma once

#include "web_view.h"

#include <glib.h>

#include <memory>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace tessaline {

class WebKitWebViewBackend;

// A web view for a pop-up, related to its opener (same network session and web process, so the
// pop-up shares the program's cookies and can reach window.opener). WebKit loads its first page
// by itself. `created` receives the WebKit view, which the returned web view owns.
std::unique_ptr<WebView> createPopupWebView(WebKitWebView* opener, WebViewEvents events, WebKitWebView** created);

// Answers one web view's questions about where its pages may go, what opens in a new window and
// what is a download, through its owner's WebViewEvents; hands addresses to the desktop. What the
// page may still do after the user's last input is the owner's.
class WebKitNavigation {
 public:
  explicit WebKitNavigation(WebKitWebViewBackend& owner);
  ~WebKitNavigation();
  WebKitNavigation(const WebKitNavigation&) = delete;
  WebKitNavigation& operator=(const WebKitNavigation&) = delete;

  // Does what was decided for an address the page or the user asked for.
  void act(NavigationDecision decision, const std::string& url);

 private:
  static gboolean onDecidePolicy(WebKitWebView* view, gpointer decision, int type, gpointer self);
  static gpointer onCreate(WebKitWebView* view, gpointer action, gpointer self);
  static void onClose(WebKitWebView* view, gpointer self);

  NavigationDecision decide(gpointer action, bool newWindow);
  void handToDesktop(const std::string& url);

  WebKitWebViewBackend& owner_;
  WebKitWebView* view_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tessaline

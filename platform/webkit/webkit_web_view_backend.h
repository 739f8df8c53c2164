#pragma once

#include <sigc++/connection.h>
#include <webkit/webkit.h>

#include <memory>
#include <optional>
#include <string>

#include "load_failure.h"
#include "web_view.h"

namespace Gtk {
class Widget;
}

namespace tessaline {

class WebKitController;
class WebKitPageFinder;
class WebKitPageRequests;
class WebKitPolicy;

// Marks a web view whose web process has died and not yet been started again. A new view must not
// be related to it: it would be tied to a process that is gone, and the dead view's own reload
// would then wait on the new view's process for good.
inline constexpr const char* kProcessGone = "tessaline-web-process-gone";

// The address a view made while loads were held is to load once they are released.
inline constexpr const char* kHeldLoad = "tessaline-held-load";

// One WebKit web view as a screen holds it: the widget, the page's events told to the screen, the
// program's own page when a load fails, and the page's requests, policy and finder.
class WebKitWebViewBackend final : public WebView {
 public:
  WebKitWebViewBackend(WebKitNetworkSession* session, WebKitSettings* settings, WebKitWebView* related,
                       WebViewEvents events);
  ~WebKitWebViewBackend() override;

  // Asks for the page; `related` is the view this one was made related to, if any.
  void start(const std::string& url, WebKitWebView* related);

  // As start(), with the page asked for later by startHeld().
  void startHeld(const std::string& url);

  Gtk::Widget& widget() override { return *widget_; }
  WebKitWebView* view() const { return view_; }
  // For a view WebKit loads by itself (a pop-up): reports its controller without loading.
  void startLoaded();

 private:
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static gboolean onLoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error,
                               gpointer data);

  // The program's page instead of WebKit's, and no exception is ever made for the certificate: there
  // is no way past.
  static gboolean onTlsFailed(WebKitWebView* view, gchar* uri, GTlsCertificate*, GTlsCertificateFlags flags,
                              gpointer data);

  // In place of the failed page and at its address, as WebKit shows its own: the history holds the
  // address the user tried, back leaves it and reload tries it again.
  static void showFailure(WebKitWebView* view, LoadFailure failure, const std::string& url);
  static void onProcessGone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);
  static void onHistoryMoved(gpointer data);
  static void onResponsiveness(gpointer data);
  static void onProgress(WebKitWebView* view, GParamSpec*, gpointer data);
  static void onTitle(WebKitWebView* view, GParamSpec*, gpointer data);

  // The page's window.print(): the screen decides, and the dialog, if any, is opened through the
  // controller like the user's own request, so WebKit's built-in dialog never shows.
  static gboolean onPrint(WebKitWebView*, WebKitPrintOperation*, gpointer data);
  static void onMouseTarget(WebKitWebView*, WebKitHitTestResult* target, guint, gpointer data);

  // WebKit's own handling goes on: it makes the window fullscreen and back.
  static gboolean onEnterFullscreen(WebKitWebView*, gpointer data);
  static gboolean onLeaveFullscreen(WebKitWebView*, gpointer data);
  void reportFullscreen(bool fullscreen);

  WebViewEvents events_;
  std::optional<std::string> hovered_;
  sigc::connection pendingFailure_;
  bool fullscreen_ = false;
  WebKitWebView* view_;
  Gtk::Widget* widget_;
  std::shared_ptr<WebKitController> controller_;
  std::unique_ptr<WebKitPageRequests> pageRequests_;
  std::unique_ptr<WebKitPolicy> policy_;
  std::unique_ptr<WebKitPageFinder> finder_;
};

}  // namespace tessaline

#pragma once

#include "web_view.h"

#include <glib-object.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

typedef struct _WebKitNetworkSession WebKitNetworkSession;
typedef struct _WebKitSettings WebKitSettings;
typedef struct _WebKitWebView WebKitWebView;

namespace tessaline {

class WebKitNotificationPolicy;
class WebKitDownloads;

// The mobile browser's user agent that the site expects; no application name is appended.
inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (Linux; Android 10; Pixel 3) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/90.0.4430.210 Mobile Safari/537.36";

// Where WebKit keeps what must survive between runs (cookies, DOM storage, cache).
struct WebKitStorage {
  std::string dataDirectory;
  std::string cacheDirectory;

  // The user's XDG data and cache folders, under the application id.
  static WebKitStorage forApplication(const std::string& applicationId);
};

// Makes WebKitGTK web views that share one persistent network session and one set of settings,
// so that every screen sees the same login. Each new view is related to a live earlier one whose
// web process still runs, so that all screens share one web process: a stacked screen then costs
// a page's memory rather than a whole process's. The price is that a crashed or hung page takes
// the other screens' pages with it; each comes back with its reload button. A page held in a
// dialog or found stuck gives the next view a process of its own.
class WebKitWebViewFactory final : public WebViewFactory {
 public:
  explicit WebKitWebViewFactory(const WebKitStorage& storage);
  ~WebKitWebViewFactory() override;
  WebKitWebViewFactory(const WebKitWebViewFactory&) = delete;
  WebKitWebViewFactory& operator=(const WebKitWebViewFactory&) = delete;

  std::unique_ptr<WebView> create(const std::string& url, WebViewEvents events) override;

  // On by default. Off, pages draw in one layer on the CPU and effects that need compositing
  // (WebGL, 3D transforms) may be lost: the better bargain only where OpenGL itself runs on the
  // CPU. Affects every view, made or to be made.
  void setAcceleratedCompositing(bool enabled);

  void allowSiteNotifications(const std::string& homeUrl, bool allowed) override;

  // While held, web views are made as usual but their first page is not asked for: starting it
  // starts WebKit's processes, which would cost the UI thread the time the window needs to draw
  // its first frame. Releasing starts every held view that still lives, in the order made.
  void holdLoads();
  void releaseLoads();

 private:
  WebKitNetworkSession* session_;
  WebKitSettings* settings_;
  // The views made that still live, oldest first, each with a reference for the caller to drop;
  // the entries of views that are gone leave made_.
  std::vector<WebKitWebView*> liveViews();

  // The web views made, oldest first, each while it lives; the next one shares the process of the
  // newest whose process has not died. A list keeps each reference where GObject registered it.
  std::list<GWeakRef> made_;
  std::unique_ptr<WebKitNotificationPolicy> notifications_;
  // Saves what the session's pages download.
  std::unique_ptr<WebKitDownloads> downloads_;

  bool holding_ = false;
};

}  // namespace tessaline

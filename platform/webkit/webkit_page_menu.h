#pragma once

#include <glib.h>

#include <memory>

typedef struct _WebKitWebView WebKitWebView;

namespace tessaline {

class WebKitNavigation;
class WebKitWebViewBackend;

// What one web view's context menu offers: WebKit's items that fit a window showing one site, in
// the user's language; opening an image, a video or a sound as a link to it would; and saving one
// where the user says.
class WebKitPageMenu {
 public:
  WebKitPageMenu(WebKitWebViewBackend& owner, WebKitNavigation& navigation);
  ~WebKitPageMenu();
  WebKitPageMenu(const WebKitPageMenu&) = delete;
  WebKitPageMenu& operator=(const WebKitPageMenu&) = delete;

 private:
  static gboolean onContextMenu(WebKitWebView* view, gpointer menu, gpointer hitTest, gpointer self);

  WebKitWebViewBackend& owner_;
  WebKitNavigation& navigation_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tessaline

#pragma once

#include "find_requests.h"
#include "web_view.h"

#include <gio/gio.h>
#include <glib.h>

#include <functional>
#include <string>

typedef struct _WebKitFindController WebKitFindController;
typedef struct _WebKitWebView WebKitWebView;

namespace tessaline {

// Searches one web view's page through WebKit's find controller. WebKit's answers say neither
// which text nor which request they answer, so the requests go out one at a time (FindRequests
// keeps the order and the count); after each, a script in the program's own world is sent down
// the same way, and its reply, which the page's process sends after anything it had to say about
// the search, tells that the request has had all the answer it will get.
class WebKitPageFinder {
 public:
  WebKitPageFinder(WebKitWebView* view, std::function<void(const FindResult&)> report);
  ~WebKitPageFinder();
  WebKitPageFinder(const WebKitPageFinder&) = delete;
  WebKitPageFinder& operator=(const WebKitPageFinder&) = delete;

  void find(const std::string& text, FindStep step);
  void stop();

 private:
  void send(const FindRequest& request);
  static void onFound(WebKitFindController* controller, unsigned matches, gpointer data);
  static void onFailed(WebKitFindController* controller, gpointer data);
  static void onSettled(GObject* view, GAsyncResult* result, gpointer data);

  WebKitWebView* view_;  // the finder lives no longer than its view
  WebKitFindController* controller_;
  // Cancelled when the finder goes, so that a reply still on its way does not reach it.
  GCancellable* cancellable_;
  FindRequests requests_;
};

}  // namespace tessaline

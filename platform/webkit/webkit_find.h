#pragma once

#include "web_view.h"

#include <glib.h>

#include <deque>
#include <functional>
#include <string>

typedef struct _WebKitFindController WebKitFindController;
typedef struct _WebKitWebView WebKitWebView;

namespace tessaline {

// Searches one web view's page through WebKit's find controller and tells where the search
// stands. WebKit reports how many matches there are but not which one it shows, so the finder
// follows that itself: a new search shows the first match, each step moves by one and wraps.
class WebKitPageFinder {
 public:
  WebKitPageFinder(WebKitWebView* view, std::function<void(const FindResult&)> report);
  ~WebKitPageFinder();
  WebKitPageFinder(const WebKitPageFinder&) = delete;
  WebKitPageFinder& operator=(const WebKitPageFinder&) = delete;

  void find(const std::string& text, FindStep step);
  void stop();

 private:
  static void onFound(WebKitFindController* controller, unsigned matches, gpointer data);
  static void onFailed(WebKitFindController* controller, gpointer data);
  void answer(unsigned matches);

  WebKitWebView* view_;  // the finder lives no longer than its view
  WebKitFindController* controller_;
  std::function<void(const FindResult&)> report_;
  std::string text_;
  unsigned matches_ = 0;
  unsigned current_ = 0;
  bool more_ = false;
  // WebKit answers each request once, in order; this is what each outstanding one asked.
  std::deque<FindStep> pending_;
};

}  // namespace tessaline

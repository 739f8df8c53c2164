#pragma once

#include <memory>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace tessaline {

// Whether the site's pages may show desktop notifications: the desktop's answer at start-up, for
// the site only. Requests that come before the answer wait for it. The program hands the site's
// notifications to the desktop's notification service itself, their words cut to what a desktop
// shows (see cutForDesktop()), and a click on one reaches the page and brings its window forward.
class WebKitNotificationPolicy {
 public:
  WebKitNotificationPolicy();
  ~WebKitNotificationPolicy();
  WebKitNotificationPolicy(const WebKitNotificationPolicy&) = delete;
  WebKitNotificationPolicy& operator=(const WebKitNotificationPolicy&) = delete;

  // The site is homeUrl's host and its subdomains. A later decision replaces an earlier one.
  void decide(const std::string& homeUrl, bool allowed);
  void watch(WebKitWebView* view);

  // What the views' handlers share with the policy; they hold it weakly.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tessaline

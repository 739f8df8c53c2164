#pragma once

#include "page_requests.h"

#include <functional>
#include <memory>
#include <vector>

typedef struct _WebKitPermissionRequest WebKitPermissionRequest;
typedef struct _WebKitWebView WebKitWebView;

namespace tessaline {

// A web view's permission requests (notifications aside) and script dialogs, turned into
// PageRequests for whoever shows them. A request still open when the page starts another load or
// the view goes is refused (a permission) or cancelled (a dialog) here, so that no answer reaches
// a page that is gone and the page's script never waits on a question nobody sees.
class WebKitPageRequests {
 public:
  using PermissionHandler = std::function<void(std::shared_ptr<PermissionRequest>)>;
  using DialogHandler = std::function<void(std::shared_ptr<ScriptDialogRequest>)>;

  // Without a handler, permission requests are refused and dialogs left to WebKit. `held` is
  // called, once per navigation, when the page raises a dialog after the user chose to leave it.
  WebKitPageRequests(WebKitWebView* view, PermissionHandler permissions, DialogHandler dialogs,
                     std::function<void()> held = {});
  ~WebKitPageRequests();
  WebKitPageRequests(const WebKitPageRequests&) = delete;
  WebKitPageRequests& operator=(const WebKitPageRequests&) = delete;

  // Follows a request the view's other parts made, so that it is dismissed with the others.
  void track(const std::shared_ptr<PageRequest>& request);
  // Refuses or cancels every open request.
  void dismissAll();
  // Whether the page waits on one of its dialogs: its web process then runs nothing else.
  bool waitsOnDialog() const;
  // As dismissAll(), and cancels the page's dialogs at once until its next load starts (or for a
  // few seconds): the user is leaving, and a page that raises dialogs in a loop would otherwise
  // hold its process with a new one before the navigation could get through.
  void dismissForNavigation();

 private:
  static int onPermissionRequest(WebKitWebView* view, void* request, void* self);
  static int onScriptDialog(WebKitWebView* view, void* dialog, void* self);
  static void onLoadChanged(WebKitWebView* view, int event, void* self);

  WebKitWebView* view_;
  PermissionHandler permissions_;
  DialogHandler dialogs_;
  std::vector<std::weak_ptr<PageRequest>> open_;
  std::function<void()> held_;
  bool leaving_ = false;
  long long leavingSince_ = 0;  // monotonic microseconds
  unsigned cancelledWhileLeaving_ = 0;
  bool heldReported_ = false;
};

// Whether the view's page waits on one of its dialogs, which holds its web process.
bool pageWaitsOnDialog(WebKitWebView* view);

// Dismisses the open requests of the view, if it has any: the user is taking the page elsewhere,
// and a page held in a dialog would not follow.
void dismissPageRequests(WebKitWebView* view);

// Counts a request among the view's open ones, so that it is dismissed when the page navigates or
// the view goes.
void trackPageRequest(WebKitWebView* view, const std::shared_ptr<PageRequest>& request);

// Allows or denies a WebKit permission request.
void answerPermissionRequest(WebKitPermissionRequest* request, bool allowed);

}  // namespace tessaline

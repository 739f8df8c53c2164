#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "download.h"
#include "download_list.h"
#include "navigation_policy.h"

namespace Gtk {
class Widget;
}

namespace tessaline {

class HandOffRequest;
class PermissionRequest;
class ScriptDialogRequest;

enum class Zoom { in, out, reset };

// The page zoom after one step from `current`: through the usual browser stops, 30 % to 300 %.
double nextZoomLevel(double current, Zoom step);

enum class FindStep { first, next, previous };

// Where a search in the page stands: `current` is the 1-based match shown, 0 when none is.
struct FindResult {
  std::string text;
  unsigned matches = 0;
  unsigned current = 0;
  // More matches than the engine counts (kMaxFindMatches); `matches` is then that limit.
  bool more = false;
};

inline constexpr unsigned kMaxFindMatches = 1000;

// The match shown after one step, counting from 1 and wrapping at either end, as the engine
// moves when it wraps around. Nothing to show without matches.
unsigned nextMatchIndex(unsigned current, unsigned matches, FindStep step);

// The handle of one embedded web view. The web view owns it; others keep a std::weak_ptr, so a
// call through a handle whose web view is gone cannot reach freed memory.
class WebViewController {
 public:
  virtual ~WebViewController() = default;

  // Answers asynchronously, exactly once, even when the controller is gone by then (the answer is
  // then false): callers may wait on it to decide whether their screen closes.
  virtual void canGoBack(std::function<void(bool)> answer) = 0;
  virtual void goBack() = 0;
  virtual void goForward() = 0;
  virtual void reload() = 0;
  virtual void zoom(Zoom step) = 0;

  // Looks for text in the page, ignoring case and wrapping at either end; the outcome arrives as
  // a findResult event. `first` starts over from the top of the page.
  virtual void find(const std::string& text, FindStep step) = 0;
  // Ends the search and takes its highlights off the page.
  virtual void stopFinding() = 0;
  // Opens the desktop's print dialog for the page, modal over the window, and returns at once;
  // brings forward the one already open.
  virtual void print() = 0;
};

struct PopupRequest;

// Where a window's main page is, and whose page it is.
struct PageAddress {
  // Nothing before the view's first page.
  std::optional<std::string> url;
  // Nothing while it cannot be known (an about:blank page until the page has said, a data: page);
  // such a page is never taken for the site's.
  std::optional<PageOrigin> origin;
  // Loaded over an encrypted connection whose certificate was accepted; never the program's own
  // page for a failed load.
  bool encrypted = false;
};

// What a web view reports while it lives.
struct WebViewEvents {
  std::function<void(std::weak_ptr<WebViewController>)> created;
  std::function<void(const std::optional<std::string>& url)> loadStarted;
  std::function<void(int percent)> progressChanged;
  std::function<void(const std::optional<std::string>& url)> loadFinished;
  // The page's own load failed for want of network (see isNetworkFailure()); the web view shows
  // the program's own page for it (see loadFailurePage()). Not called for a failed part of a page.
  std::function<void(const std::string& url)> loadFailedForNetwork;
  // The page asks to use the location, camera, microphone and the like (notifications aside). The
  // request is refused if dropped unanswered, and refused for the holder when the page navigates.
  std::function<void(std::shared_ptr<PermissionRequest>)> permissionRequested;
  // The page raised alert(), confirm(), prompt() or a "leave this page?" question; likewise
  // cancelled if dropped or when the page navigates. Unset, WebKit draws its own.
  std::function<void(std::shared_ptr<ScriptDialogRequest>)> scriptDialogRequested;
  // After the user's action, the page hands an address of a scheme other than the web's to the
  // desktop application named in the request. Nothing is handed over unless the holder opens it;
  // dropped unanswered, or when its page navigates, it is cancelled. Unset, addresses go to the
  // desktop at once.
  std::function<void(std::shared_ptr<HandOffRequest>)> handOffRequested;

  // What a page asks of its window. Unset, the page's new windows and other schemes go nowhere.
  std::function<NavigationDecision(const NavigationRequest&)> decideNavigation;
  // The page on screen changed: a load committed, the page moved within its document, or it
  // answered about its origin. A load still on its way changes nothing.
  std::function<void(const PageAddress& address)> addressChanged;
  // The program's downloads, which this view's downloads join once they have a file name. A view
  // without it saves no download: none may be saved without a line the user can see.
  std::shared_ptr<DownloadList> downloads;
  // The page opens a pop-up (see NavigationDecision::openPopup); see PopupRequest.
  std::function<void(PopupRequest&)> popupRequested;
  // The user's link or action led to an address that nothing can open (a scheme no application
  // takes, a hand-off the desktop failed); the page stays where it was.
  std::function<void()> linkNotOpened;
  // The page asked to close its window (window.close()).
  std::function<void()> closeRequested;
  // The page's title; empty when it has none.
  std::function<void(const std::string& title)> titleChanged;
  // Each answer to WebViewController::find.
  std::function<void(const FindResult& result)> findResult;
  // The page called window.print(), within what it may ask for (see kPagePrints); the screen
  // decides whether the dialog opens.
  std::function<void()> printRequested;
  // The pointer came onto a link to this address, or (nullopt) left the last link it was on.
  std::function<void(const std::optional<std::string>& url)> linkHovered;
  // The page shows one of its elements fullscreen (true; WebKit makes the window fullscreen too)
  // or stops (false): by the page's own call, Escape, another page, or its process ending.
  std::function<void(bool fullscreen)> fullscreenChanged;
};

// How many print dialogs a page may open by itself, counted from the user's last step into it
// rather than from its last load, so that a page that reloads itself to print again gets no more.
// The user's own request to print always opens one.
inline constexpr unsigned kPagePrints = 3;

class WebView;

// A pop-up a page opens. Whoever takes it calls `open` once, during the call that hands it over,
// and keeps the web view it returns; a request left unopened opens nothing.
struct PopupRequest {
  std::string url;
  std::function<std::unique_ptr<WebView>(WebViewEvents)> open;
};

// One embedded web view. Destroying it destroys the page, its history and its controller.
class WebView {
 public:
  virtual ~WebView() = default;
  virtual Gtk::Widget& widget() = 0;
};

class WebViewFactory {
 public:
  virtual ~WebViewFactory() = default;
  // Creates a web view that starts loading url at once. The events may fire from the moment the
  // call returns (created among them); none fires after the web view is destroyed.
  virtual std::unique_ptr<WebView> create(const std::string& url, WebViewEvents events) = 0;
  // The desktop's answer to whether the site (homeUrl's host and its subdomains) may show
  // notifications; until it comes, the pages' requests wait. Other sites are always refused.
  virtual void allowSiteNotifications(const std::string& homeUrl, bool allowed) {
    (void)homeUrl;
    (void)allowed;
  }
};

// Operations through a handle that may be unset or dead do nothing; "can go back" answers false.
void canGoBack(const std::weak_ptr<WebViewController>& controller, std::function<void(bool)> answer);
void goBack(const std::weak_ptr<WebViewController>& controller);
void goForward(const std::weak_ptr<WebViewController>& controller);
void reload(const std::weak_ptr<WebViewController>& controller);
void zoom(const std::weak_ptr<WebViewController>& controller, Zoom step);
void find(const std::weak_ptr<WebViewController>& controller, const std::string& text, FindStep step);
void stopFinding(const std::weak_ptr<WebViewController>& controller);
void print(const std::weak_ptr<WebViewController>& controller);

}  // namespace tessaline

#pragma once

#include "screen.h"
#include "web_view.h"

#include <memory>
#include <string>

namespace tessaline {

class ConnectivityQuery;
class ConnectivityWatch;
class PermissionAnswers;
class WebViewFactory;
class WebViewScreenState;

// What every browser screen is given by the application.
struct ScreenContext {
  ConnectivityQuery& connectivity;
  WebViewFactory& webViews;
  std::string homeUrl;
  // Opens a new home screen on top of the stack.
  std::function<void()> openHome;
  // The platform's back action, which the stack puts to its top screen.
  std::function<void()> requestBack;
  // Says when the network may have changed, so that an offline screen comes back by itself; none
  // where nothing follows the network.
  ConnectivityWatch* networkChanges = nullptr;
  // The user's answers to permission requests, shared by every screen; each screen keeps its own
  // when none is given.
  std::shared_ptr<PermissionAnswers> permissionAnswers{};
  // Shows a pop-up a page opened in a window of its own, with these events for its page; unset,
  // pages open no pop-up.
  std::function<void(PopupRequest&, WebViewEvents)> showPopup{};
  // The program's downloads, which the screen's strip shows and its pages' downloads join; the
  // pages of a screen without it save no download.
  std::shared_ptr<DownloadList> downloads{};
  // The window's title bar is the red bar, with the home button: the screen shows none of its own.
  bool topBarInWindow = false;
};

// The application's one screen: the site in a web view between a top and a bottom bar, or the
// offline panel when the machine has no network.
class WebViewScreen final : public Screen {
 public:
  explicit WebViewScreen(const ScreenContext& context);
  ~WebViewScreen() override;

  void backRequested(BackAnswer answer) override;
  void forwardRequested() override;
  void takeFocus() override;

  // Read-only views of the state, for the bars' tests and diagnostics.
  double progress() const;
  bool isConnected() const;
  unsigned redrawCount() const;

 private:
  std::unique_ptr<WebViewScreenState> state_;
};

}  // namespace tessaline

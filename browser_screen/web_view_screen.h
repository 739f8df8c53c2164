#pragma once

#include "screen.h"
#include "web_view.h"

#include <memory>
#include <string>

namespace tessaline {

class ConnectivityQuery;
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
  // Shows a pop-up a page opened in a window of its own, with these events for its page; unset,
  // pages open no pop-up.
  std::function<void(PopupRequest&, WebViewEvents)> showPopup;
  // A download of this screen's pages was saved in full.
  std::function<void(const Download&)> downloadFinished;
};

// The application's one screen: the site in a web view between a top and a bottom bar, or the
// offline panel when the machine has no network.
class WebViewScreen final : public Screen {
 public:
  explicit WebViewScreen(const ScreenContext& context);
  ~WebViewScreen() override;

  void backRequested(BackAnswer answer) override;
  void takeFocus() override;

  // Read-only views of the state, for the bars' tests and diagnostics.
  double progress() const;
  bool isConnected() const;
  unsigned redrawCount() const;

 private:
  std::unique_ptr<WebViewScreenState> state_;
};

}  // namespace tessaline

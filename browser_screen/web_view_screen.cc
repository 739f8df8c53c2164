/*
 * Passes the screen's calls and queries on to the WebViewScreenState it owns.
 */
#include "web_view_screen.h"

#include "web_view_screen_state.h"

namespace tessaline {

WebViewScreen::WebViewScreen(const ScreenContext& context)
    : state_(std::make_unique<WebViewScreenState>(*this, context)) {
  set_name("web-view-screen");
}

// Defaulted here and not in the header, where WebViewScreenState is only declared: the unique_ptr
// needs the full type to delete it.
WebViewScreen::~WebViewScreen() = default;

void WebViewScreen::backRequested(BackAnswer answer) {
  state_->backRequested(std::move(answer));
}
void WebViewScreen::forwardRequested() {
  goForward(state_->webViewController);
}
void WebViewScreen::takeFocus() {
  state_->takeFocus();
}
double WebViewScreen::progress() const {
  return state_->progress;
}
bool WebViewScreen::isConnected() const {
  return state_->isConnected;
}
unsigned WebViewScreen::redrawCount() const {
  return state_->redraws;
}

}  // namespace tessaline

#include "web_view_screen_state.h"

namespace tessaline {

void WebViewScreenState::checkConnectivity() {
  std::weak_ptr<WebViewScreenState*> alive = alive_;
  context_.connectivity.query(cancellable_, [alive](std::optional<ConnectivityKind> kind) {
    auto self = alive.lock();
    if (!self || !*self) return;
    // A failed query has been logged by the query itself and leaves everything as it was.
    if (kind) (*self)->applyConnectivity(*kind);
  });
}

void WebViewScreenState::checkConnectivityCalmly() {
  if (calmCheckInFlight_) {
    calmCheckQueued_ = true;
    return;
  }
  calmCheckInFlight_ = true;
  std::weak_ptr<WebViewScreenState*> alive = alive_;
  context_.connectivity.query(cancellable_, [alive](std::optional<ConnectivityKind> kind) {
    auto self = alive.lock();
    if (!self || !*self) return;
    WebViewScreenState& state = **self;
    state.calmCheckInFlight_ = false;
    if (kind) state.applyConnectivity(*kind);
    if (state.calmCheckQueued_) {
      state.calmCheckQueued_ = false;
      state.checkConnectivityCalmly();
    }
  });
}

void WebViewScreenState::followNetworkChanges(bool follow) {
  if (!follow) {
    networkChanges_.reset();
  } else if (!networkChanges_ && context_.networkChanges) {
    // Only an offline screen listens: going offline while a page shows changes nothing by
    // itself, since dropping the page would lose what the user was reading or typing.
    networkChanges_ = context_.networkChanges->subscribe([this] {
      if (!isConnected) checkConnectivityCalmly();
    });
  }
}

void WebViewScreenState::applyConnectivity(ConnectivityKind kind) {
  update([this, kind] {
    const bool connected = kind != ConnectivityKind::none;
    if (isConnected && !connected) webViewInvalidated_ = true;
    isConnected = connected;
  });
  // At once rather than at the redraw: a change announced right after this answer must not slip
  // between the two.
  followNetworkChanges(!isConnected);
}

}  // namespace tessaline

#include "web_view.h"

#include <glibmm/main.h>

namespace tessaline {

void canGoBack(const std::weak_ptr<WebViewController>& controller, std::function<void(bool)> answer) {
  if (auto live = controller.lock()) {
    live->canGoBack(std::move(answer));
    return;
  }
  // Still answer later rather than now: callers treat the answer as an event of its own and may
  // act on it in ways (closing their screen) that must not happen inside their own call.
  Glib::signal_idle().connect_once([answer = std::move(answer)] { answer(false); });
}

void goBack(const std::weak_ptr<WebViewController>& controller) {
  if (auto live = controller.lock()) live->goBack();
}

void goForward(const std::weak_ptr<WebViewController>& controller) {
  if (auto live = controller.lock()) live->goForward();
}

void reload(const std::weak_ptr<WebViewController>& controller) {
  if (auto live = controller.lock()) live->reload();
}

}  // namespace tessaline

#include "web_view.h"

#include <glibmm/main.h>

#include <array>

namespace tessaline {

namespace {
constexpr std::array<double, 13> kZoomStops{0.3, 0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
}  // namespace

double nextZoomLevel(double current, Zoom step) {
  switch (step) {
    case Zoom::reset:
      return 1.0;
    case Zoom::in:
      // The first stop clearly above: a level between stops (set by the page or a pinch) moves
      // to its neighbour rather than by a fixed factor.
      for (double stop : kZoomStops) {
        if (stop > current + 1e-6) return stop;
      }
      return kZoomStops.back();
    case Zoom::out:
      for (auto it = kZoomStops.rbegin(); it != kZoomStops.rend(); ++it) {
        if (*it < current - 1e-6) return *it;
      }
      return kZoomStops.front();
  }
  return current;
}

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

void zoom(const std::weak_ptr<WebViewController>& controller, Zoom step) {
  if (auto live = controller.lock()) live->zoom(step);
}

unsigned nextMatchIndex(unsigned current, unsigned matches, FindStep step) {
  if (matches == 0) return 0;
  switch (step) {
    case FindStep::first:
      return 1;
    case FindStep::next:
      return current >= matches ? 1 : current + 1;
    case FindStep::previous:
      return current <= 1 || current > matches ? matches : current - 1;
  }
  return 1;
}

void find(const std::weak_ptr<WebViewController>& controller, const std::string& text, FindStep step) {
  if (auto live = controller.lock()) live->find(text, step);
}

void stopFinding(const std::weak_ptr<WebViewController>& controller) {
  if (auto live = controller.lock()) live->stopFinding();
}

void print(const std::weak_ptr<WebViewController>& controller) {
  if (auto live = controller.lock()) live->print();
}

}  // namespace tessaline

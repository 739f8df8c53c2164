#include "webkit_controller.h"

#include <glibmm/main.h>
#include <webkit/webkit.h>

#include "webkit_find.h"
#include "webkit_page_requests.h"
#include "webkit_print.h"

namespace tessaline {

void WebKitController::detach() {
  disarm();
  view_ = nullptr;
  finder_ = nullptr;
}

void WebKitController::canGoBack(std::function<void(bool)> answer) {
  // WebKit knows at once, but callers treat the answer as an event of its own.
  Glib::signal_idle().connect_once([self = weak_from_this(), answer = std::move(answer)] {
    auto live = self.lock();
    answer(live && live->view_ && webkit_web_view_can_go_back(live->view_));
  });
}

void WebKitController::zoom(Zoom step) {
  if (view_)
    webkit_web_view_set_zoom_level(view_, nextZoomLevel(webkit_web_view_get_zoom_level(view_), step));
}

void WebKitController::find(const std::string& text, FindStep step) {
  if (finder_) finder_->find(text, step);
}

void WebKitController::stopFinding() {
  if (finder_) finder_->stop();
}

void WebKitController::print() {
  if (view_) openPrintDialog(view_);
}

void WebKitController::pageHoldsNavigation() {
  if (!view_ || pending_ == Navigation::none) return;
  restart("keeps raising dialogs");
}

void WebKitController::responsivenessChanged() {
  if (!view_ || webkit_web_view_get_is_web_process_responsive(view_) || pending_ == Navigation::none) return;
  restart("stopped responding");
}

const char* WebKitController::nameOf(Navigation step) {
  switch (step) {
    case Navigation::back: return "back";
    case Navigation::forward: return "forward";
    case Navigation::reload: return "reload";
    case Navigation::none: break;
  }
  return "none";
}

void WebKitController::navigate(Navigation step) {
  if (!view_) return;
  // A step with nowhere to go starts no load, so nothing would ever show that it was taken.
  if (step == Navigation::back && !webkit_web_view_can_go_back(view_)) return;
  if (step == Navigation::forward && !webkit_web_view_can_go_forward(view_)) return;
  disarm();
  // Only a step that will be taken takes the page's questions away.
  dismissPageRequests(view_);
  pending_ = step;
  // WebKit tells of a process that stops answering only once: one already flagged before this
  // step gets a few seconds of its own to take it before it counts as stuck.
  if (!webkit_web_view_get_is_web_process_responsive(view_)) {
    stillUnresponsive_ = Glib::signal_timeout().connect(
        [this] {
          if (view_ && pending_ != Navigation::none &&
              !webkit_web_view_get_is_web_process_responsive(view_)) {
            restart("was not responding and did not take the step");
          }
          return false;
        },
        kUnresponsiveGraceMs);
  }
  switch (step) {
    case Navigation::back: webkit_web_view_go_back(view_); break;
    case Navigation::forward: webkit_web_view_go_forward(view_); break;
    case Navigation::reload: webkit_web_view_reload(view_); break;
    case Navigation::none: break;
  }
}

void WebKitController::restart(const char* why) {
  const Navigation retry = pending_;
  disarm();
  g_message("The page %s after the user's %s; restarting its web process", why, nameOf(retry));
  webkit_web_view_terminate_web_process(view_);
  navigate(retry);
}

void WebKitController::disarm() {
  pending_ = Navigation::none;
  stillUnresponsive_.disconnect();
}

}  // namespace tessaline

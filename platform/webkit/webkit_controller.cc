#include "webkit_controller.h"

#include <glibmm/main.h>
#include <webkit/webkit.h>

#include "webkit_find.h"
#include "webkit_page_requests.h"
#include "webkit_print.h"
#include "webkit_web_view_backend.h"

namespace tessaline {

WebKitController::WebKitController(WebKitWebView* view) : view_(view) { g_weak_ref_init(&related_, nullptr); }

WebKitController::~WebKitController() {
  stillUnresponsive_.disconnect();
  g_weak_ref_clear(&related_);
}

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
    case Navigation::open: return "new screen";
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
  // Only a step that will be taken takes the page's questions away; a new page has none yet.
  if (step != Navigation::open) dismissPageRequests(view_);
  // Whatever page it leads to is the user's: the page's free download and print dialogs start over.
  if (auto* owner = WebKitWebViewBackend::of(view_)) owner->userStartsPage();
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
    case Navigation::open: webkit_web_view_load_uri(view_, opening_.c_str()); break;
    case Navigation::none: break;
  }
}

void WebKitController::open(const std::string& url, WebKitWebView* related) {
  opening_ = url;
  navigate(Navigation::open);
  if (!related || !view_) return;
  g_weak_ref_set(&related_, related);
  stillUnresponsive_.disconnect();
  stillUnresponsive_ = Glib::signal_timeout().connect(
      [this] {
        checkOpening();
        return false;
      },
      kOpenGraceMs);
}

void WebKitController::checkOpening() {
  if (!view_ || pending_ != Navigation::open) return;
  auto* related = static_cast<WebKitWebView*>(g_weak_ref_get(&related_));
  if (!related) {
    restart("held its web process");
    return;
  }
  // Asked in a script world of the program's own, so that nothing the page defines answers.
  webkit_web_view_evaluate_javascript(
      related, "0", -1, "tessaline-probe", nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        using Asker = std::weak_ptr<WebKitController>;
        std::unique_ptr<Asker> asker(static_cast<Asker*>(data));
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
          g_object_unref(value);
        }
        // The process answers: it is slow, not held. The page is waited for a while more, in place
        // of the wait below.
        auto controller = asker->lock();
        if (!controller || !controller->view_ || controller->pending_ != Navigation::open) return;
        controller->stillUnresponsive_.disconnect();
        controller->stillUnresponsive_ = Glib::signal_timeout().connect(
            [self = controller.get()] {
              self->checkOpening();
              return false;
            },
            kOpenGraceMs);
      },
      new std::weak_ptr<WebKitController>(weak_from_this()));
  g_object_unref(related);
  stillUnresponsive_.disconnect();
  stillUnresponsive_ = Glib::signal_timeout().connect(
      [this] {
        if (view_ && pending_ == Navigation::open) restart("held its web process");
        return false;
      },
      kOpenGraceMs);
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

#include "webkit_web_view_backend.h"

#include <glibmm/main.h>
#include <gtkmm/widget.h>

#include <algorithm>
#include <cmath>

#include "network_failure.h"
#include "webkit_controller.h"
#include "webkit_find.h"
#include "webkit_keyboard_focus.h"
#include "webkit_page_requests.h"
#include "webkit_policy.h"
#include "webkit_spelling.h"

namespace tessaline {

namespace {

std::optional<std::string> uriOf(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return std::nullopt;
  return std::string(uri);
}

}  // namespace

WebKitWebViewBackend::WebKitWebViewBackend(WebKitNetworkSession* session, WebKitSettings* settings,
                                           WebKitWebView* related, WebViewEvents events)
    : events_(std::move(events)) {
  // A related view takes its network session from the view it is related to.
  gpointer object =
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings, nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, "settings", settings, nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(object));
  // Page zoom starts at 1.0 on every new web view, whatever an earlier one was set to.
  webkit_web_view_set_zoom_level(view_, 1.0);
  controller_ = std::make_shared<WebKitController>(view_);
  widget_ = Glib::wrap(GTK_WIDGET(view_));
  gtk_widget_set_hexpand(GTK_WIDGET(view_), TRUE);
  gtk_widget_set_vexpand(GTK_WIDGET(view_), TRUE);
  keepKeyboardFocusUsable(view_);
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view_, "notify::estimated-load-progress", G_CALLBACK(onProgress), this);
  g_signal_connect_swapped(view_, "notify::is-web-process-responsive", G_CALLBACK(onResponsiveness), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onProcessGone), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
  g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(onTlsFailed), this);
  // A step within the same document moves the history without a load.
  g_signal_connect_swapped(webkit_web_view_get_back_forward_list(view_), "changed",
                           G_CALLBACK(onHistoryMoved), this);
  pageRequests_ =
      std::make_unique<WebKitPageRequests>(view_, events_.permissionRequested, events_.scriptDialogRequested,
                                           [controller = std::weak_ptr<WebKitController>(controller_)] {
                                             // Not from inside WebKit's signal: ending the web process there
                                             // would pull the page out from under its own emission.
                                             Glib::signal_idle().connect_once([controller] {
                                               if (auto live = controller.lock()) live->pageHoldsNavigation();
                                             });
                                           });
  policy_ = std::make_unique<WebKitPolicy>(view_, events_);
  g_signal_connect(view_, "notify::title", G_CALLBACK(onTitle), this);
  g_signal_connect(view_, "print", G_CALLBACK(onPrint), this);
  g_signal_connect(view_, "mouse-target-changed", G_CALLBACK(onMouseTarget), this);
  g_signal_connect(view_, "enter-fullscreen", G_CALLBACK(onEnterFullscreen), this);
  g_signal_connect(view_, "leave-fullscreen", G_CALLBACK(onLeaveFullscreen), this);
  finder_ = std::make_unique<WebKitPageFinder>(view_, [this](const FindResult& result) {
    if (events_.findResult) events_.findResult(result);
  });
  controller_->setFinder(finder_.get());
}

WebKitWebViewBackend::~WebKitWebViewBackend() {
  // Disconnect before letting go: WebKit may still emit while it tears the page down, and
  // `this` is about to be freed.
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_back_forward_list(view_), this);
  pendingFailure_.disconnect();
  pageRequests_.reset();
  policy_.reset();
  // A held page is never asked for once its screen has let go of the view.
  g_object_set_data(G_OBJECT(view_), kHeldLoad, nullptr);
  controller_->detach();
  controller_.reset();
  finder_.reset();
  g_object_unref(view_);
}

void WebKitWebViewBackend::start(const std::string& url, WebKitWebView* related) {
  if (events_.created) events_.created(controller_);
  controller_->open(url, related);
}

void WebKitWebViewBackend::startHeld(const std::string& url) {
  if (events_.created) events_.created(controller_);
  g_object_set_data_full(G_OBJECT(view_), kHeldLoad, g_strdup(url.c_str()), g_free);
}

void WebKitWebViewBackend::startLoaded() {
  if (events_.created) events_.created(controller_);
}

void WebKitWebViewBackend::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebKitWebViewBackend*>(data);
  if (event == WEBKIT_LOAD_STARTED) g_object_set_data(G_OBJECT(view), kProcessGone, nullptr);
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_FINISHED) self->controller_->stepTaken();
  // Only now: the dictionaries cost the UI thread a while, which the first page needs more.
  if (event == WEBKIT_LOAD_FINISHED) checkSpellingSoon();
  if (event == WEBKIT_LOAD_STARTED && self->events_.loadStarted) {
    self->events_.loadStarted(uriOf(view));
  } else if (event == WEBKIT_LOAD_FINISHED && self->events_.loadFinished) {
    self->events_.loadFinished(uriOf(view));
  }
}

gboolean WebKitWebViewBackend::onLoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error,
                                            gpointer data) {
  auto* self = static_cast<WebKitWebViewBackend*>(data);
  const std::string url = uri ? uri : "";
  if (isNetworkFailure(error) && self->events_.loadFailedForNetwork) self->events_.loadFailedForNetwork(url);
  const std::optional<LoadFailure> failure = loadFailureOf(error);
  // A load stopped on purpose shows nothing, as with WebKit's own page.
  if (!failure) return FALSE;
  g_message("The page could not be loaded: %s", error ? error->message : "no reason given");
  showFailure(view, *failure, url);
  return TRUE;
}

gboolean WebKitWebViewBackend::onTlsFailed(WebKitWebView* view, gchar* uri, GTlsCertificate*,
                                           GTlsCertificateFlags flags, gpointer data) {
  auto* self = static_cast<WebKitWebViewBackend*>(data);
  g_message("Refused a page whose certificate is not valid (flags 0x%x)", static_cast<unsigned>(flags));
  // WebKit goes on to end the refused load after this signal; the page that says why follows it.
  self->pendingFailure_.disconnect();
  self->pendingFailure_ = Glib::signal_idle().connect([view, url = std::string(uri ? uri : "")] {
    showFailure(view, LoadFailure::insecure, url);
    return false;
  });
  return TRUE;
}

void WebKitWebViewBackend::showFailure(WebKitWebView* view, LoadFailure failure, const std::string& url) {
  const std::string page = loadFailurePage(failure, url);
  webkit_web_view_load_alternate_html(view, page.c_str(), url.c_str(), url.c_str());
}

void WebKitWebViewBackend::onProcessGone(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                         gpointer data) {
  g_message("The page's web process ended (%s)",
            reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ended for lack of memory or by request");
  g_object_set_data(G_OBJECT(view), kProcessGone, GINT_TO_POINTER(1));
  // The element that was fullscreen has gone with its page, whether or not WebKit says so.
  static_cast<WebKitWebViewBackend*>(data)->reportFullscreen(false);
}

void WebKitWebViewBackend::onHistoryMoved(gpointer data) {
  static_cast<WebKitWebViewBackend*>(data)->controller_->stepTaken();
}

void WebKitWebViewBackend::onResponsiveness(gpointer data) {
  static_cast<WebKitWebViewBackend*>(data)->controller_->responsivenessChanged();
}

void WebKitWebViewBackend::onProgress(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* self = static_cast<WebKitWebViewBackend*>(data);
  const double estimate = webkit_web_view_get_estimated_load_progress(view);
  const int percent = static_cast<int>(std::lround(std::clamp(estimate, 0.0, 1.0) * 100.0));
  if (self->events_.progressChanged) self->events_.progressChanged(percent);
}

void WebKitWebViewBackend::onTitle(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* self = static_cast<WebKitWebViewBackend*>(data);
  const char* title = webkit_web_view_get_title(view);
  if (self->events_.titleChanged) self->events_.titleChanged(title ? title : "");
}

gboolean WebKitWebViewBackend::onPrint(WebKitWebView*, WebKitPrintOperation*, gpointer data) {
  auto* self = static_cast<WebKitWebViewBackend*>(data);
  if (self->events_.printRequested) self->events_.printRequested();
  return TRUE;
}

void WebKitWebViewBackend::onMouseTarget(WebKitWebView*, WebKitHitTestResult* target, guint, gpointer data) {
  auto* self = static_cast<WebKitWebViewBackend*>(data);
  const char* link =
      webkit_hit_test_result_context_is_link(target) ? webkit_hit_test_result_get_link_uri(target) : nullptr;
  std::optional<std::string> hovered = link ? std::optional<std::string>(link) : std::nullopt;
  // WebKit tells of every change of element under the pointer; only a change of link matters.
  if (hovered == self->hovered_) return;
  self->hovered_ = hovered;
  if (self->events_.linkHovered) self->events_.linkHovered(hovered);
}

gboolean WebKitWebViewBackend::onEnterFullscreen(WebKitWebView*, gpointer data) {
  static_cast<WebKitWebViewBackend*>(data)->reportFullscreen(true);
  return FALSE;
}

gboolean WebKitWebViewBackend::onLeaveFullscreen(WebKitWebView*, gpointer data) {
  static_cast<WebKitWebViewBackend*>(data)->reportFullscreen(false);
  return FALSE;
}

void WebKitWebViewBackend::reportFullscreen(bool fullscreen) {
  if (fullscreen == fullscreen_) return;
  fullscreen_ = fullscreen;
  if (events_.fullscreenChanged) events_.fullscreenChanged(fullscreen);
}

}  // namespace tessaline

#include "webkit_web_view_backend.h"

#include <glibmm/main.h>
#include <gtkmm/widget.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "network_failure.h"
#include "webkit_page_menu.h"
#include "webkit_controller.h"
#include "webkit_download_limit.h"
#include "webkit_find.h"
#include "webkit_keyboard_focus.h"
#include "webkit_navigation.h"
#include "webkit_page_requests.h"
#include "webkit_spelling.h"

namespace tessaline {

namespace {

std::optional<std::string> uriOf(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return std::nullopt;
  return std::string(uri);
}

// Everything runs on the UI thread; a view is found here for as long as its owner lives.
std::unordered_map<WebKitWebView*, WebKitWebViewBackend*>& owners() {
  static std::unordered_map<WebKitWebView*, WebKitWebViewBackend*> map;
  return map;
}

}  // namespace

PrintMemory::~PrintMemory() { keep(nullptr, nullptr); }

void PrintMemory::keep(GtkPrintSettings* newSettings, GtkPageSetup* newPageSetup) {
  if (newSettings) g_object_ref(newSettings);
  if (newPageSetup) g_object_ref(newPageSetup);
  if (settings) g_object_unref(settings);
  if (pageSetup) g_object_unref(pageSetup);
  settings = newSettings;
  pageSetup = newPageSetup;
}

WebKitWebViewBackend::WebKitWebViewBackend(WebKitNetworkSession* session, WebKitSettings* settings,
                                           WebKitWebView* related, WebViewEvents events)
    : events_(std::move(events)) {
  g_weak_ref_init(&opener_, nullptr);
  // A related view takes its network session from the view it is related to.
  gpointer object =
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings, nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, "settings", settings, nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(object));
  owners()[view_] = this;
  // Page zoom starts at 1.0 on every new web view, whatever an earlier one was set to.
  webkit_web_view_set_zoom_level(view_, 1.0);
  controller_ = std::make_shared<WebKitController>(view_);
  widget_ = Glib::wrap(GTK_WIDGET(view_));
  gtk_widget_set_hexpand(GTK_WIDGET(view_), TRUE);
  gtk_widget_set_vexpand(GTK_WIDGET(view_), TRUE);
  keepKeyboardFocusUsable(view_);
  checkSpellingOnceTyped(view_);
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(onUriChanged), this);
  g_signal_connect(view_, "notify::estimated-load-progress", G_CALLBACK(onProgress), this);
  g_signal_connect_swapped(view_, "notify::is-web-process-responsive", G_CALLBACK(onResponsiveness), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onProcessGone), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
  g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(onTlsFailed), this);
  // A step within the same document moves the history without a load.
  g_signal_connect_swapped(webkit_web_view_get_back_forward_list(view_), "changed",
                           G_CALLBACK(onHistoryMoved), this);
  pageRequests_ = std::make_unique<WebKitPageRequests>(*this, [controller = std::weak_ptr<WebKitController>(controller_)] {
    // Not from inside WebKit's signal: ending the web process there would pull the page out from
    // under its own emission.
    Glib::signal_idle().connect_once([controller] {
      if (auto live = controller.lock()) live->pageHoldsNavigation();
    });
  });
  downloadLimit_ = std::make_unique<WebKitDownloadLimit>(*this);
  navigation_ = std::make_unique<WebKitNavigation>(*this);
  pageMenu_ = std::make_unique<WebKitPageMenu>(*this, *navigation_);
  watchInput();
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
  *alive_ = false;
  // Disconnect before letting go: WebKit may still emit while it tears the page down, and
  // `this` is about to be freed.
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_back_forward_list(view_), this);
  gtk_widget_remove_controller(GTK_WIDGET(view_), inputController_);
  pendingFailure_.disconnect();
  pageRequests_.reset();
  pageMenu_.reset();
  navigation_.reset();
  downloadLimit_.reset();
  // A held page is never asked for once its screen has let go of the view.
  heldLoad_.reset();
  owners().erase(view_);
  if (print_.openDialog) gtk_window_destroy(print_.openDialog);
  controller_->detach();
  controller_.reset();
  finder_.reset();
  g_weak_ref_clear(&opener_);
  g_object_unref(view_);
}

WebKitWebViewBackend* WebKitWebViewBackend::of(WebKitWebView* view) {
  if (!view) return nullptr;
  auto found = owners().find(view);
  return found == owners().end() ? nullptr : found->second;
}

void WebKitWebViewBackend::watchInput() {
  GtkEventController* input = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(input, GTK_PHASE_CAPTURE);
  g_signal_connect(input, "event", G_CALLBACK(+[](GtkEventControllerLegacy*, GdkEvent* event, gpointer self) -> gboolean {
                     const GdkEventType type = gdk_event_get_event_type(event);
                     if (type == GDK_BUTTON_PRESS || type == GDK_KEY_PRESS || type == GDK_TOUCH_BEGIN) {
                       auto& gestures = static_cast<WebKitWebViewBackend*>(self)->gestures_;
                       gestures.handOff = gestures.popup = true;
                       gestures.unspentPress = std::chrono::steady_clock::now();
                     }
                     return FALSE;
                   }),
                   this);
  gtk_widget_add_controller(GTK_WIDGET(view_), input);
  inputController_ = input;
}

void WebKitWebViewBackend::start(const std::string& url, WebKitWebView* related) {
  if (events_.created) events_.created(controller_);
  controller_->open(url, related);
}

void WebKitWebViewBackend::startHeld(const std::string& url) {
  if (events_.created) events_.created(controller_);
  heldLoad_ = url;
}

void WebKitWebViewBackend::startLoaded() {
  if (events_.created) events_.created(controller_);
}

std::optional<std::string> WebKitWebViewBackend::takeHeldLoad() { return std::exchange(heldLoad_, std::nullopt); }

bool WebKitWebViewBackend::spendPagePrint() {
  if (pagePrints_ >= kPagePrints) return false;
  ++pagePrints_;
  return true;
}

void WebKitWebViewBackend::setOpener(WebKitWebView* opener) {
  popup_ = true;
  g_weak_ref_set(&opener_, opener);
}

WebKitWebView* WebKitWebViewBackend::openerView() const {
  // The reference is dropped at once: the view is only compared and looked up, never kept.
  auto* opener = static_cast<WebKitWebView*>(g_weak_ref_get(const_cast<GWeakRef*>(&opener_)));
  if (opener) g_object_unref(opener);
  return opener;
}

WebKitWebViewBackend* WebKitWebViewBackend::opener() const { return of(openerView()); }

bool WebKitWebViewBackend::takeSaveAs(const std::string& url) {
  const std::optional<std::string> marked = std::exchange(saveAs_, std::nullopt);
  return marked && *marked == url;
}

void WebKitWebViewBackend::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebKitWebViewBackend*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    self->processGone_ = false;
    self->provisional_ = true;
  }
  if (event == WEBKIT_LOAD_COMMITTED) self->commit();
  if (event == WEBKIT_LOAD_FINISHED) {
    self->provisional_ = false;
    // The document whose origin was asked may have been the one this load replaced.
    if (self->page_.url && !self->page_.origin) self->askPageForOrigin();
  }
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_FINISHED) self->controller_->stepTaken();
  if (event == WEBKIT_LOAD_STARTED && self->events_.loadStarted) {
    self->events_.loadStarted(uriOf(view));
  } else if (event == WEBKIT_LOAD_FINISHED && self->events_.loadFinished) {
    self->events_.loadFinished(uriOf(view));
  }
}

void WebKitWebViewBackend::commit() {
  provisional_ = false;
  const std::optional<std::string> url = uriOf(view_);
  GTlsCertificate* certificate = nullptr;
  GTlsCertificateFlags errors = G_TLS_CERTIFICATE_NO_FLAGS;
  // WebKit refuses a page whose certificate has errors before it commits; what commits with a
  // certificate was accepted. The program's own page for a failure carries none of its own.
  const bool encrypted = !std::exchange(failurePageComing_, false) &&
                         webkit_web_view_get_tls_info(view_, &certificate, &errors) && certificate &&
                         errors == G_TLS_CERTIFICATE_NO_FLAGS;
  page_ = PageAddress{url, url ? originOf(*url) : std::nullopt, encrypted};
  // A new page starts with its own hand-off and pop-up; what it may start without the user goes on
  // from the page before unless the user asked for this one.
  gestures_.handOff = gestures_.popup = true;
  if (std::exchange(userStep_, false)) {
    pagePrints_ = 0;
    downloadLimit_->userPageCommitted();
  }
  reportPage();
  if (url && !page_.origin) askPageForOrigin();
}

void WebKitWebViewBackend::onUriChanged(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* self = static_cast<WebKitWebViewBackend*>(data);
  // While a load is on its way, the address is the one asked for, not the page on screen.
  if (self->provisional_ || !self->page_.url) return;
  const std::optional<std::string> url = uriOf(view);
  if (!url || url == self->page_.url) return;
  // A move within the document (history.pushState, a fragment) keeps its origin; an address of
  // another origin here is WebKit going back to the page on screen after a load that failed
  // before it committed, or one that never commits: neither changes whose page shows.
  if (originOf(*url) != self->page_.origin && self->page_.origin) return;
  self->page_.url = url;
  self->reportPage();
}

void WebKitWebViewBackend::reportPage() {
  ++pageSerial_;
  if (events_.addressChanged) events_.addressChanged(page_);
}

void WebKitWebViewBackend::askPageForOrigin() {
  // The engine knows whose page an about:blank page is (whoever made it), and the page can say:
  // asked in a script world of the program's own, so that nothing the page defines answers
  // instead. A page held in a script or dialog answers late or never, and stays unknown meanwhile.
  // An opaque origin ("null": a data: page, a sandboxed one) stays unknown for good.
  struct Question {
    std::weak_ptr<bool> alive;
    WebKitWebViewBackend* owner;
    unsigned serial;
  };
  webkit_web_view_evaluate_javascript(
      view_, "self.origin", -1, "tessaline-origin", nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Question> question(static_cast<Question*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (!value) {
          g_error_free(error);
          return;
        }
        std::optional<PageOrigin> origin;
        if (jsc_value_is_string(value)) {
          char* text = jsc_value_to_string(value);
          origin = originOf(text);
          g_free(text);
        }
        g_object_unref(value);
        auto live = question->alive.lock();
        // An answer about a page the view has left since says nothing of the one it shows.
        if (!live || !*live || question->serial != question->owner->pageSerial_ || !origin) return;
        question->owner->page_.origin = origin;
        question->owner->reportPage();
      },
      new Question{alive_, this, pageSerial_});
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
  (void)view;
  self->showFailure(*failure, url);
  return TRUE;
}

gboolean WebKitWebViewBackend::onTlsFailed(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                           GTlsCertificateFlags flags, gpointer data) {
  auto* self = static_cast<WebKitWebViewBackend*>(data);
  g_message("Refused a page whose certificate is not valid (flags 0x%x)", static_cast<unsigned>(flags));
  // WebKit goes on to end the refused load after this signal; the page that says why follows it.
  self->pendingFailure_.disconnect();
  self->pendingFailure_ = Glib::signal_idle().connect([self, url = std::string(uri ? uri : "")] {
    self->showFailure(LoadFailure::insecure, url);
    return false;
  });
  return TRUE;
}

void WebKitWebViewBackend::showFailure(LoadFailure failure, const std::string& url) {
  const std::string page = loadFailurePage(failure, url);
  failurePageComing_ = true;
  webkit_web_view_load_alternate_html(view_, page.c_str(), url.c_str(), url.c_str());
}

void WebKitWebViewBackend::onProcessGone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  g_message("The page's web process ended (%s)",
            reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ended for lack of memory or by request");
  auto* self = static_cast<WebKitWebViewBackend*>(data);
  self->processGone_ = true;
  self->provisional_ = false;
  // The element that was fullscreen has gone with its page, whether or not WebKit says so.
  self->reportFullscreen(false);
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
  // Each dialog would come straight back after the last one closed.
  if (!self->spendPagePrint()) {
    g_message("Ignoring the page's request to print: it has asked %u times already", kPagePrints);
    return TRUE;
  }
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

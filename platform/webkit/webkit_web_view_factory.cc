#include "webkit_web_view_factory.h"

#include "load_failure.h"
#include "network_failure.h"
#include "webkit_notifications.h"
#include "webkit_page_requests.h"
#include "webkit_downloads.h"
#include "webkit_policy.h"
#include "webkit_find.h"
#include "webkit_keyboard_focus.h"
#include "webkit_print.h"
#include "webkit_spelling.h"

#include <glib/gstdio.h>
#include <glibmm/main.h>
#include <gtkmm/widget.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

namespace tessaline {

namespace {

class WebKitController final : public WebViewController,
                              public std::enable_shared_from_this<WebKitController> {
 public:
  explicit WebKitController(WebKitWebView* view) : view_(view) {}
  ~WebKitController() override { stillUnresponsive_.disconnect(); }

  // Called by the owning web view just before the WebKit object goes away.
  void detach() {
    disarm();
    view_ = nullptr;
    finder_ = nullptr;
  }

  void canGoBack(std::function<void(bool)> answer) override {
    // WebKit knows at once, but callers treat the answer as an event of its own.
    Glib::signal_idle().connect_once([self = weak_from_this(), answer = std::move(answer)] {
      auto live = self.lock();
      answer(live && live->view_ && webkit_web_view_can_go_back(live->view_));
    });
  }
  void goBack() override { navigate(Navigation::back); }
  void goForward() override { navigate(Navigation::forward); }
  void reload() override { navigate(Navigation::reload); }
  void zoom(Zoom step) override {
    if (view_) webkit_web_view_set_zoom_level(view_, nextZoomLevel(webkit_web_view_get_zoom_level(view_), step));
  }
  void find(const std::string& text, FindStep step) override {
    if (finder_) finder_->find(text, step);
  }
  void stopFinding() override {
    if (finder_) finder_->stop();
  }
  void print() override {
    if (view_) openPrintDialog(view_);
  }
  void setFinder(WebKitPageFinder* finder) { finder_ = finder; }

  // Called by the owning web view when the page's process shows that it took the user's step: a
  // load started or ended (failed loads end too), or the history moved without one, as a step
  // within the same document does.
  void stepTaken() { disarm(); }

  // A page that spins in a script never lets its web process take the next navigation, so the
  // user's way out would be dead. WebKit notices such a process a few seconds after it is asked
  // something; if that happens while the user's step waits, the process is ended and the step
  // taken afresh in a new one (the history lives in this process and survives). Screens share
  // the process, so this costs every screen its page: it is done only for a step still waiting.
  // A page that answers the user's navigation with a dialog, again and again, holds its process
  // the same way, and WebKit does not count a process that shows dialogs as unresponsive.
  void pageHoldsNavigation() {
    if (!view_ || pending_ == Navigation::none) return;
    restart("keeps raising dialogs");
  }

  void responsivenessChanged() {
    if (!view_ || webkit_web_view_get_is_web_process_responsive(view_) || pending_ == Navigation::none) return;
    restart("stopped responding");
  }

 private:
  enum class Navigation { none, back, forward, reload };

  static const char* nameOf(Navigation step) {
    switch (step) {
      case Navigation::back: return "back";
      case Navigation::forward: return "forward";
      case Navigation::reload: return "reload";
      case Navigation::none: break;
    }
    return "none";
  }

  void navigate(Navigation step) {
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
            if (view_ && pending_ != Navigation::none && !webkit_web_view_get_is_web_process_responsive(view_)) {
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

  void restart(const char* why) {
    const Navigation retry = pending_;
    disarm();
    g_message("The page %s after the user's %s; restarting its web process", why, nameOf(retry));
    webkit_web_view_terminate_web_process(view_);
    navigate(retry);
  }

  void disarm() {
    pending_ = Navigation::none;
    stillUnresponsive_.disconnect();
  }

  // WebKit itself waits three seconds for an answer before it flags a process.
  static constexpr unsigned kUnresponsiveGraceMs = 5000;

  Navigation pending_ = Navigation::none;
  sigc::connection stillUnresponsive_;
  WebKitWebView* view_;
  WebKitPageFinder* finder_ = nullptr;
};

// Marks a web view whose web process has died and not yet been started again. A new view must not
// be related to it: it would be tied to a process that is gone, and the dead view's own reload
// would then wait on the new view's process for good.
constexpr const char* kProcessGone = "tessaline-web-process-gone";

// The address a view made while loads were held is to load once they are released.
constexpr const char* kHeldLoad = "tessaline-held-load";

std::optional<std::string> uriOf(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return std::nullopt;
  return std::string(uri);
}

class WebKitWebViewBackend final : public WebView {
 public:
  WebKitWebViewBackend(WebKitNetworkSession* session, WebKitSettings* settings, WebKitWebView* related,
                       WebViewEvents events)
      : events_(std::move(events)) {
    // A related view takes its network session from the view it is related to.
    gpointer object = related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings, nullptr)
                              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, "settings", settings,
                                             nullptr);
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
    g_signal_connect_swapped(webkit_web_view_get_back_forward_list(view_), "changed", G_CALLBACK(onHistoryMoved), this);
    pageRequests_ = std::make_unique<WebKitPageRequests>(
        view_, events_.permissionRequested, events_.scriptDialogRequested,
        [controller = std::weak_ptr<WebKitController>(controller_)] {
          // Not from inside WebKit's signal: ending the web process there would pull the page
          // out from under its own emission.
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

  ~WebKitWebViewBackend() override {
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

  void start(const std::string& url) {
    if (events_.created) events_.created(controller_);
    webkit_web_view_load_uri(view_, url.c_str());
  }

  // As start(), with the page asked for later by startHeld().
  void startHeld(const std::string& url) {
    if (events_.created) events_.created(controller_);
    g_object_set_data_full(G_OBJECT(view_), kHeldLoad, g_strdup(url.c_str()), g_free);
  }

  Gtk::Widget& widget() override { return *widget_; }
  WebKitWebView* view() const { return view_; }
  // For a view WebKit loads by itself (a pop-up): reports its controller without loading.
  void startLoaded() {
    if (events_.created) events_.created(controller_);
  }

 private:
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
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

  static gboolean onLoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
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

  // The program's page instead of WebKit's, and no exception is ever made for the certificate: there
  // is no way past.
  static gboolean onTlsFailed(WebKitWebView* view, gchar* uri, GTlsCertificate*, GTlsCertificateFlags flags,
                              gpointer data) {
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

  // In place of the failed page and at its address, as WebKit shows its own: the history holds the
  // address the user tried, back leaves it and reload tries it again.
  static void showFailure(WebKitWebView* view, LoadFailure failure, const std::string& url) {
    const std::string page = loadFailurePage(failure, url);
    webkit_web_view_load_alternate_html(view, page.c_str(), url.c_str(), url.c_str());
  }

  static void onProcessGone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    g_message("The page's web process ended (%s)",
              reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ended for lack of memory or by request");
    g_object_set_data(G_OBJECT(view), kProcessGone, GINT_TO_POINTER(1));
    // The element that was fullscreen has gone with its page, whether or not WebKit says so.
    static_cast<WebKitWebViewBackend*>(data)->reportFullscreen(false);
  }

  static void onHistoryMoved(gpointer data) { static_cast<WebKitWebViewBackend*>(data)->controller_->stepTaken(); }

  static void onResponsiveness(gpointer data) {
    static_cast<WebKitWebViewBackend*>(data)->controller_->responsivenessChanged();
  }

  static void onProgress(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<WebKitWebViewBackend*>(data);
    const double estimate = webkit_web_view_get_estimated_load_progress(view);
    const int percent = static_cast<int>(std::lround(std::clamp(estimate, 0.0, 1.0) * 100.0));
    if (self->events_.progressChanged) self->events_.progressChanged(percent);
  }

  static void onTitle(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<WebKitWebViewBackend*>(data);
    const char* title = webkit_web_view_get_title(view);
    if (self->events_.titleChanged) self->events_.titleChanged(title ? title : "");
  }

  // The page's window.print(): the screen decides, and the dialog, if any, is opened through the
  // controller like the user's own request, so WebKit's built-in dialog never shows.
  static gboolean onPrint(WebKitWebView*, WebKitPrintOperation*, gpointer data) {
    auto* self = static_cast<WebKitWebViewBackend*>(data);
    if (self->events_.printRequested) self->events_.printRequested();
    return TRUE;
  }

  static void onMouseTarget(WebKitWebView*, WebKitHitTestResult* target, guint, gpointer data) {
    auto* self = static_cast<WebKitWebViewBackend*>(data);
    const char* link = webkit_hit_test_result_context_is_link(target) ? webkit_hit_test_result_get_link_uri(target)
                                                                      : nullptr;
    std::optional<std::string> hovered = link ? std::optional<std::string>(link) : std::nullopt;
    // WebKit tells of every change of element under the pointer; only a change of link matters.
    if (hovered == self->hovered_) return;
    self->hovered_ = hovered;
    if (self->events_.linkHovered) self->events_.linkHovered(hovered);
  }


  // WebKit's own handling goes on: it makes the window fullscreen and back.
  static gboolean onEnterFullscreen(WebKitWebView*, gpointer data) {
    static_cast<WebKitWebViewBackend*>(data)->reportFullscreen(true);
    return FALSE;
  }
  static gboolean onLeaveFullscreen(WebKitWebView*, gpointer data) {
    static_cast<WebKitWebViewBackend*>(data)->reportFullscreen(false);
    return FALSE;
  }
  void reportFullscreen(bool fullscreen) {
    if (fullscreen == fullscreen_) return;
    fullscreen_ = fullscreen;
    if (events_.fullscreenChanged) events_.fullscreenChanged(fullscreen);
  }

  WebViewEvents events_;
  std::optional<std::string> hovered_;
  sigc::connection pendingFailure_;
  bool fullscreen_ = false;
  WebKitWebView* view_;
  Gtk::Widget* widget_;
  std::shared_ptr<WebKitController> controller_;
  std::unique_ptr<WebKitPageRequests> pageRequests_;
  std::unique_ptr<WebKitPolicy> policy_;
  std::unique_ptr<WebKitPageFinder> finder_;
};

std::string joined(const char* base, const std::string& leaf) {
  gchar* path = g_build_filename(base, leaf.c_str(), nullptr);
  std::string result(path);
  g_free(path);
  return result;
}

// WebKit's sandbox hands the session bus to the web process by mounting the bus socket's folder;
// a stale address whose folder is gone (a runtime directory removed at logout, say) makes it
// abort the whole application at the first page. Without the address, GIO and WebKit simply
// run without a session bus, as they do where there is none.
void forgetSessionBusInMissingFolder() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) return;
  const std::string_view prefix = "unix:path=";
  const std::string_view value(address);
  if (value.substr(0, prefix.size()) != prefix) return;
  std::string path(value.substr(prefix.size()));
  path = path.substr(0, path.find(','));
  gchar* folder = g_path_get_dirname(path.c_str());
  const bool missing = !g_file_test(folder, G_FILE_TEST_IS_DIR);
  g_free(folder);
  if (missing) {
    g_warning("Ignoring the session bus at %s: its folder does not exist", path.c_str());
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

}  // namespace

WebKitStorage WebKitStorage::forApplication(const std::string& applicationId) {
  return {joined(g_get_user_data_dir(), applicationId), joined(g_get_user_cache_dir(), applicationId)};
}

WebKitWebViewFactory::WebKitWebViewFactory(const WebKitStorage& storage) {
  forgetSessionBusInMissingFolder();
  session_ = webkit_network_session_new(storage.dataDirectory.c_str(), storage.cacheDirectory.c_str());

  // WebKit keeps cookies in memory unless told where to store them, which would log the user out
  // at every start.
  g_mkdir_with_parents(storage.dataDirectory.c_str(), 0700);
  WebKitCookieManager* cookies = webkit_network_session_get_cookie_manager(session_);
  const std::string cookieFile = joined(storage.dataDirectory.c_str(), "cookies.sqlite");
  webkit_cookie_manager_set_persistent_storage(cookies, cookieFile.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
  webkit_network_session_set_itp_enabled(session_, FALSE);

  downloads_ = std::make_unique<WebKitDownloads>(session_);

  settings_ = webkit_settings_new();
  g_object_ref_sink(settings_);
  webkit_settings_set_user_agent(settings_, kUserAgent);
  webkit_settings_set_enable_javascript(settings_, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings_, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings_, TRUE);
  webkit_settings_set_enable_page_cache(settings_, TRUE);
  webkit_settings_set_enable_html5_local_storage(settings_, TRUE);
  webkit_settings_set_enable_html5_database(settings_, TRUE);
  webkit_settings_set_zoom_text_only(settings_, FALSE);
  webkit_settings_set_enable_developer_extras(settings_, FALSE);
  webkit_settings_set_auto_load_images(settings_, TRUE);
  webkit_settings_set_allow_file_access_from_file_urls(settings_, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings_, FALSE);
  webkit_settings_set_enable_fullscreen(settings_, TRUE);
  webkit_settings_set_default_charset(settings_, "UTF-8");
  webkit_settings_set_default_font_size(settings_, 16);
  webkit_settings_set_default_monospace_font_size(settings_, 16);
  webkit_settings_set_minimum_font_size(settings_, 0);
  webkit_settings_set_default_font_family(settings_, "sans-serif");
  webkit_settings_set_serif_font_family(settings_, "sans-serif");
  webkit_settings_set_sans_serif_font_family(settings_, "sans-serif");
  webkit_settings_set_monospace_font_family(settings_, "monospace");
  webkit_settings_set_cursive_font_family(settings_, "cursive");
  webkit_settings_set_fantasy_font_family(settings_, "fantasy");

  notifications_ = std::make_unique<WebKitNotificationPolicy>();
}

WebKitWebViewFactory::~WebKitWebViewFactory() {
  downloads_.reset();
  for (GWeakRef& made : made_) g_weak_ref_clear(&made);
  g_object_unref(settings_);
  g_object_unref(session_);
}

void WebKitWebViewFactory::setAcceleratedCompositing(bool enabled) {
  webkit_settings_set_hardware_acceleration_policy(
      settings_, enabled ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void WebKitWebViewFactory::allowSiteNotifications(const std::string& homeUrl, bool allowed) {
  notifications_->decide(homeUrl, allowed);
}

std::unique_ptr<WebView> WebKitWebViewFactory::create(const std::string& url, WebViewEvents events) {
  // The newest live view whose process still runs.
  const std::vector<WebKitWebView*> live = liveViews();
  auto newest = std::find_if(live.rbegin(), live.rend(), [](WebKitWebView* view) {
    return !g_object_get_data(G_OBJECT(view), kProcessGone);
  });
  WebKitWebView* related = newest == live.rend() ? nullptr : *newest;
  // A page that waits on its dialog, or that WebKit found stuck in a script, holds its process,
  // and the views may all share that one: the new page would wait with it, blank, for as long as
  // the page likes. It gets a process of its own instead.
  const bool held = std::any_of(live.begin(), live.end(), [](WebKitWebView* view) {
    return !g_object_get_data(G_OBJECT(view), kProcessGone) &&
           (pageWaitsOnDialog(view) || !webkit_web_view_get_is_web_process_responsive(view));
  });
  if (held) related = nullptr;
  auto view = std::make_unique<WebKitWebViewBackend>(session_, settings_, related, std::move(events));
  for (WebKitWebView* made : live) g_object_unref(made);
  g_weak_ref_init(&made_.emplace_back(), view->view());
  notifications_->watch(view->view());
  if (holding_) {
    view->startHeld(url);
  } else {
    view->start(url);
  }
  return view;
}

std::vector<WebKitWebView*> WebKitWebViewFactory::liveViews() {
  std::vector<WebKitWebView*> views;
  for (auto it = made_.begin(); it != made_.end();) {
    if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&*it))) {
      views.push_back(view);
      ++it;
    } else {
      g_weak_ref_clear(&*it);
      it = made_.erase(it);
    }
  }
  return views;
}

void WebKitWebViewFactory::holdLoads() {
  holding_ = true;
}

void WebKitWebViewFactory::releaseLoads() {
  holding_ = false;
  // Collected first: a load may make or drop views, and so change the list. Those made while
  // held carry their first address.
  for (WebKitWebView* view : liveViews()) {
    if (auto* url = static_cast<char*>(g_object_steal_data(G_OBJECT(view), kHeldLoad))) {
      webkit_web_view_load_uri(view, url);
      g_free(url);
    }
    g_object_unref(view);
  }
}

std::unique_ptr<WebView> createPopupWebView(WebKitWebView* opener, WebViewEvents events, WebKitWebView** created) {
  auto view = std::make_unique<WebKitWebViewBackend>(nullptr, webkit_web_view_get_settings(opener), opener,
                                                     std::move(events));
  *created = view->view();
  view->startLoaded();
  return view;
}

}  // namespace tessaline

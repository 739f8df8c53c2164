#include "webkit_web_view_factory.h"

#include "webkit_downloads.h"
#include "webkit_navigation.h"
#include "webkit_notifications.h"
#include "webkit_page_requests.h"
#include "webkit_web_view_backend.h"

#include <glib/gstdio.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace tessaline {

namespace {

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

  // The main window's views are the ones made here, pop-ups aside; the newest live one is on top.
  downloads_ = std::make_unique<WebKitDownloads>(session_, [this]() -> WebKitWebViewBackend* {
    WebKitWebViewBackend* newest = nullptr;
    for (WebKitWebView* view : liveViews()) {
      if (auto* owner = WebKitWebViewBackend::of(view)) newest = owner;
      g_object_unref(view);
    }
    return newest;
  });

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
  auto processRuns = [](WebKitWebView* view) {
    const auto* owner = WebKitWebViewBackend::of(view);
    return owner && !owner->processGone();
  };
  auto newest = std::find_if(live.rbegin(), live.rend(), processRuns);
  WebKitWebView* related = newest == live.rend() ? nullptr : *newest;
  // A page that waits on its dialog, or that WebKit found stuck in a script, holds its process,
  // and the views may all share that one: the new page would wait with it, blank, for as long as
  // the page likes. It gets a process of its own instead.
  const bool held = std::any_of(live.begin(), live.end(), [&](WebKitWebView* view) {
    return processRuns(view) && (pageWaitsOnDialog(view) || !webkit_web_view_get_is_web_process_responsive(view));
  });
  if (held) related = nullptr;
  auto view = std::make_unique<WebKitWebViewBackend>(session_, settings_, related, std::move(events));
  g_weak_ref_init(&made_.emplace_back(), view->view());
  notifications_->watch(view->view());
  if (holding_) {
    view->startHeld(url);
  } else {
    view->start(url, related);
  }
  for (WebKitWebView* made : live) g_object_unref(made);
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
    auto* owner = WebKitWebViewBackend::of(view);
    if (auto url = owner ? owner->takeHeldLoad() : std::nullopt) webkit_web_view_load_uri(view, url->c_str());
    g_object_unref(view);
  }
}

std::unique_ptr<WebView> createPopupWebView(WebKitWebView* opener, WebViewEvents events, WebKitWebView** created) {
  auto view = std::make_unique<WebKitWebViewBackend>(nullptr, webkit_web_view_get_settings(opener), opener,
                                                     std::move(events));
  *created = view->view();
  view->setOpener(opener);
  view->startLoaded();
  return view;
}

}  // namespace tessaline

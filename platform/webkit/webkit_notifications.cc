#include "webkit_notifications.h"

#include "desktop_notifications.h"
#include "navigation_policy.h"
#include "notification_budget.h"
#include "notification_text.h"
#include "page_requests.h"
#include "webkit_page_requests.h"
#include "webkit_web_view_backend.h"

#include <webkit/webkit.h>

#include <chrono>
#include <optional>
#include <vector>

namespace tessaline {

struct WebKitNotificationPolicy::State {
  std::optional<bool> allowed;
  std::string homeUrl;
  std::string siteHost;
  // Requests that came before the desktop answered, with the host of the page that asked.
  std::vector<std::pair<WebKitPermissionRequest*, std::string>> waiting;
  gulong initializeHandler = 0;
  // Shared by every page of the site, so that opening more windows buys no more notifications.
  NotificationBudget budget;
  bool dropping = false;
  // WebKit would hand the desktop a page's title and body whole, megabytes included.
  DesktopNotifications desktop;

  bool allows(const std::string& host) const { return allowed.value_or(false) && isSiteHost(host, siteHost); }
  // Whether the page on screen in the view is the site's: asked of its owner, so that an address
  // still loading lends no page the site's name.
  bool showsSite(WebKitWebView* view) const {
    const auto* owner = WebKitWebViewBackend::of(view);
    return owner && owner->page().origin && isSiteHost(owner->page().origin->host, siteHost);
  }
  std::string hostOnScreen(WebKitWebView* view) const { return showsSite(view) ? siteHost : std::string(); }

  // Shown on the desktop with the page's words cut to what a desktop shows; the page hears of a
  // click on it and of its end, and the desktop of the page taking it back.
  void showOnDesktop(WebKitNotification* notification, const std::weak_ptr<State>& self) {
    const char* title = webkit_notification_get_title(notification);
    const char* body = webkit_notification_get_body(notification);
    const char* tag = webkit_notification_get_tag(notification);
    // Held while the desktop may still tell of it.
    std::shared_ptr<WebKitNotification> held(WEBKIT_NOTIFICATION(g_object_ref(notification)), g_object_unref);
    const DesktopNotifications::Key key = desktop.show(
        {cutForDesktop(title ? title : "", kNotificationTitleCharacters),
         cutForDesktop(body ? body : "", kNotificationBodyCharacters), tag ? tag : "",
         [held] { webkit_notification_clicked(held.get()); }, [held] { webkit_notification_close(held.get()); }});
    struct Closing {
      std::weak_ptr<State> state;
      DesktopNotifications::Key key;
    };
    // The page's close(), or WebKit's as the page goes.
    g_signal_connect_data(notification, "closed", G_CALLBACK(+[](WebKitNotification*, Closing* closing) {
                            if (auto state = closing->state.lock()) state->desktop.withdraw(closing->key);
                          }),
                          new Closing{self, key}, +[](gpointer data, GClosure*) { delete static_cast<Closing*>(data); },
                          GConnectFlags(0));
  }

  // Web processes started from now on know the site's permission from their first page on, so
  // that a page that checks Notification.permission without asking sees it.
  void initializeProcesses() const {
    if (!allowed) return;
    WebKitSecurityOrigin* site = webkit_security_origin_new_for_uri(homeUrl.c_str());
    GList* list = g_list_prepend(nullptr, site);
    webkit_web_context_initialize_notification_permissions(webkit_web_context_get_default(),
                                                           *allowed ? list : nullptr, *allowed ? nullptr : list);
    g_list_free(list);
    webkit_security_origin_unref(site);
  }
};

namespace {

using WeakState = std::weak_ptr<WebKitNotificationPolicy::State>;

void forget(gpointer data, GClosure*) { delete static_cast<WeakState*>(data); }

}  // namespace

WebKitNotificationPolicy::WebKitNotificationPolicy() : state_(std::make_shared<State>()) {
  state_->initializeHandler = g_signal_connect_swapped(
      webkit_web_context_get_default(), "initialize-notification-permissions",
      G_CALLBACK(+[](State* state) { state->initializeProcesses(); }), state_.get());
}

WebKitNotificationPolicy::~WebKitNotificationPolicy() {
  g_signal_handler_disconnect(webkit_web_context_get_default(), state_->initializeHandler);
  for (auto& [request, host] : state_->waiting) {
    webkit_permission_request_deny(request);
    g_object_unref(request);
  }
  state_->waiting.clear();
}

void WebKitNotificationPolicy::decide(const std::string& homeUrl, bool allowed) {
  state_->allowed = allowed;
  state_->homeUrl = homeUrl;
  state_->siteHost = hostOf(homeUrl).value_or("");
  state_->initializeProcesses();
  auto waiting = std::move(state_->waiting);
  state_->waiting.clear();
  for (auto& [request, host] : waiting) {
    answerPermissionRequest(request, state_->allows(host));
    g_object_unref(request);
  }
}

void WebKitNotificationPolicy::watch(WebKitWebView* view) {
  // The policy may go before a view does (the application tears down its factory last, tests
  // differently), so the view's handlers hold it weakly.
  g_signal_connect_data(
      view, "permission-request",
      G_CALLBACK(+[](WebKitWebView* view, WebKitPermissionRequest* request, WeakState* weak) -> gboolean {
        if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
        auto state = weak->lock();
        const std::string host = state ? state->hostOnScreen(view) : std::string();
        if (state && !state->allowed) {
          state->waiting.emplace_back(WEBKIT_PERMISSION_REQUEST(g_object_ref(request)), host);
        } else {
          answerPermissionRequest(request, state && state->allows(host));
        }
        return TRUE;
      }),
      new WeakState(state_), forget, GConnectFlags(0));
  g_signal_connect_data(
      view, "show-notification",
      G_CALLBACK(+[](WebKitWebView* view, WebKitNotification* notification, WeakState* weak) -> gboolean {
        auto state = weak->lock();
        // Only the site's pages notify, whatever another page was allowed before it came.
        if (state && !state->showsSite(view)) {
          g_message("Dropped a notification from a page that is not the site's");
          webkit_notification_close(notification);
          return TRUE;
        }
        // A page that notifies in a loop would bury the desktop; past the budget its notifications
        // are dropped, and the page hears that they closed.
        if (!state || !spendNotification(state->budget, std::chrono::steady_clock::now())) {
          if (state && !state->dropping) g_message("Dropping the site's notifications for a while: too many at once");
          if (state) state->dropping = true;
          webkit_notification_close(notification);
          return TRUE;
        }
        state->dropping = false;
        // The page gets its click event from WebKit; the user also expects to see it.
        g_signal_connect_object(notification, "clicked", G_CALLBACK(+[](WebKitWebView* view) {
                                  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
                                  if (GTK_IS_WINDOW(root)) gtk_window_present(GTK_WINDOW(root));
                                }),
                                view, G_CONNECT_SWAPPED);
        state->showOnDesktop(notification, state);
        return TRUE;
      }),
      new WeakState(state_), forget, GConnectFlags(0));
}

}  // namespace tessaline

#include "webkit_navigation.h"

#include "desktop_launcher.h"
#include "page_requests.h"
#include "webkit_page_requests.h"
#include "webkit_web_view_backend.h"

#include <glibmm/main.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

namespace tessaline {

namespace {

std::string describe(NavigationDecision decision) {
  switch (decision) {
    case NavigationDecision::load: return "load";
    case NavigationDecision::loadHere: return "load here";
    case NavigationDecision::openInBrowser: return "hand to the desktop";
    case NavigationDecision::openPopup: return "pop-up";
    case NavigationDecision::ignore: return "ignore";
    case NavigationDecision::cannotOpen: return "cannot open";
  }
  return "?";
}

bool isAttachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (!headers) return false;
  char* disposition = nullptr;
  if (!soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
  const bool attachment = disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  return attachment;
}

}  // namespace

WebKitNavigation::WebKitNavigation(WebKitWebViewBackend& owner) : owner_(owner), view_(owner.view()) {
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
  g_signal_connect(view_, "close", G_CALLBACK(onClose), this);
}

WebKitNavigation::~WebKitNavigation() {
  *alive_ = false;
  g_signal_handlers_disconnect_by_data(view_, this);
}

NavigationDecision WebKitNavigation::decide(gpointer action, bool newWindow) {
  auto* navigation = static_cast<WebKitNavigationAction*>(action);
  WebKitURIRequest* request = webkit_navigation_action_get_request(navigation);
  NavigationRequest asked;
  asked.url = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  asked.kind = newWindow ? NavigationKind::newWindow : NavigationKind::navigation;
  asked.userGesture = webkit_navigation_action_is_user_gesture(navigation);
  asked.linkClicked = webkit_navigation_action_get_navigation_type(navigation) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  return owner_.events().decideNavigation(asked);
}

gboolean WebKitNavigation::onDecidePolicy(WebKitWebView*, gpointer decisionPointer, int typeValue, gpointer data) {
  auto* self = static_cast<WebKitNavigation*>(data);
  auto* decision = WEBKIT_POLICY_DECISION(decisionPointer);
  const auto type = static_cast<WebKitPolicyDecisionType>(typeValue);

  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    // What the page cannot show, and what the server marks as a file to keep, is saved instead.
    if (isAttachment(webkit_response_policy_decision_get_response(response)) ||
        !webkit_response_policy_decision_is_mime_type_supported(response)) {
      // The page stays; a step of the user's that led here began no page of its own.
      self->owner_.userStepEnded();
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    return FALSE;
  }

  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  // A page the user asks for, by a link or a control of the page, is a page of the user's; one the
  // page goes to by itself (a reload, a redirect, a timer) goes on with what the page had spent.
  const bool usersPage = !newWindow && webkit_navigation_action_is_user_gesture(action);
  if (!self->owner_.events().decideNavigation) {
    if (usersPage) self->owner_.userStartsPage();
    return FALSE;
  }
  const NavigationDecision decided = self->decide(action, newWindow);
  if (decided == NavigationDecision::load && !newWindow) {
    if (usersPage) self->owner_.userStartsPage();
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (decided == NavigationDecision::openPopup) {
    // WebKit asks for the window through "create", which decides again with the same answer.
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri ? uri : "";
  webkit_policy_decision_ignore(decision);
  self->act(decided, url);
  return TRUE;
}

gpointer WebKitNavigation::onCreate(WebKitWebView* view, gpointer actionPointer, gpointer data) {
  auto* self = static_cast<WebKitNavigation*>(data);
  if (!self->owner_.events().decideNavigation) return nullptr;
  auto* action = static_cast<WebKitNavigationAction*>(actionPointer);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri ? uri : "";
  const NavigationDecision decided = self->decide(action, true);
  if (decided != NavigationDecision::openPopup) {
    self->act(decided, url);
    return nullptr;
  }
  if (!self->owner_.events().popupRequested) return nullptr;
  // One click may open one window: a page that answers it with a hundred opens the first.
  if (!self->owner_.gestures().popup) {
    g_message("Ignored another pop-up within one user action");
    return nullptr;
  }
  self->owner_.gestures().popup = false;
  WebKitWebView* created = nullptr;
  bool opened = false;
  PopupRequest request{url, [view, &created, &opened](WebViewEvents events) -> std::unique_ptr<WebView> {
                         if (opened) return nullptr;
                         opened = true;
                         return createPopupWebView(view, std::move(events), &created);
                       }};
  self->owner_.events().popupRequested(request);
  return created;
}

void WebKitNavigation::act(NavigationDecision decision, const std::string& url) {
  switch (decision) {
    case NavigationDecision::loadHere: {
      // Only ever the user's: a new-window link or an item of the menu.
      owner_.userStartsPage();
      // After WebKit has finished with the request it asked about: a new load started from inside
      // its decision would race the one it is deciding.
      Glib::signal_idle().connect_once([alive = std::weak_ptr<bool>(alive_), view = view_, url] {
        if (auto live = alive.lock(); live && *live) webkit_web_view_load_uri(view, url.c_str());
      });
      break;
    }
    case NavigationDecision::openInBrowser:
      handToDesktop(url);
      break;
    case NavigationDecision::cannotOpen: {
      const auto scheme = schemeOf(url);
      g_message("Nothing opens a %s: address", scheme ? scheme->c_str() : "malformed");
      if (owner_.events().linkNotOpened) owner_.events().linkNotOpened();
      break;
    }
    case NavigationDecision::ignore: {
      const auto scheme = schemeOf(url);
      g_message("Ignored a page's request for a %s: address", scheme ? scheme->c_str() : "malformed");
      break;
    }
    case NavigationDecision::load:
    case NavigationDecision::openPopup:
      g_message("Ignored a page's new window (%s)", describe(decision).c_str());
      break;
  }
}

void WebKitNavigation::handToDesktop(const std::string& url) {
  const auto scheme = schemeOf(url);
  // The decision never hands such an address over; this holds whatever a caller decided.
  if (!scheme || (!mayHandToDesktop(*scheme) && *scheme != "http" && *scheme != "https")) {
    g_message("Refused to hand a %s: address to the desktop", scheme ? scheme->c_str() : "malformed");
    return;
  }
  if (!owner_.gestures().handOff) {
    g_message("Ignored a second hand-off to the desktop within one user action");
    return;
  }
  owner_.gestures().handOff = false;
  const auto fitted = fitForDesktop(url);
  if (!fitted) {
    g_message("Refused to hand the desktop a %s: address of %zu bytes", scheme->c_str(), url.size());
    if (owner_.events().linkNotOpened) owner_.events().linkNotOpened();
    return;
  }
  auto failed = [alive = std::weak_ptr<bool>(alive_), this] {
    if (auto live = alive.lock(); live && *live && owner_.events().linkNotOpened) owner_.events().linkNotOpened();
  };
  // Any other scheme starts whichever application the desktop has for it, so the screen may ask
  // the user first, naming it. Whose page asks is taken now: the answer may come after it has gone.
  const auto& asked = owner_.events().handOffRequested;
  if (*scheme != "http" && *scheme != "https" && asked) {
    const auto application = desktopApplicationFor(*fitted);
    if (!application) {
      g_message("No application on this desktop opens %s: addresses", scheme->c_str());
      failed();
      return;
    }
    auto request = std::make_shared<HandOffRequest>(*fitted, *scheme, *application, owner_.page().origin,
                                                    [url = *fitted, failed](bool open) {
                                                      if (open && !openWithDesktop(url, failed)) failed();
                                                    });
    owner_.requests().track(request);
    asked(std::move(request));
    return;
  }
  if (!openWithDesktop(*fitted, failed)) failed();
}

void WebKitNavigation::onClose(WebKitWebView*, gpointer data) {
  auto* self = static_cast<WebKitNavigation*>(data);
  if (self->owner_.events().closeRequested) self->owner_.events().closeRequested();
}

}  // namespace tessaline

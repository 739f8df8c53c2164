/*
 * Settles where one web view's pages may go, passing the view's signals on to its WebViewEvents.
 * Navigations and new windows go through decide(), which asks the program, and act(), which
 * carries out what WebKit cannot do with its own request. Downloads go through admitDownload(),
 * which weighs recent presses, the count kept since the last committed page and any answer already
 * given. Work that may run late checks alive_ before it touches the policy.
 */
#include "webkit_policy.h"

#include "desktop_launcher.h"
#include "download_admission.h"
#include "page_requests.h"

#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <utility>

namespace tessaline {

namespace {

// The view carries a plain pointer to its policy under this key; the destructor clears it, so a
// lookup does not return a dead object.
constexpr const char* kPolicyKey = "tessaline-policy";

std::string describe(NavigationDecision decision) {
  switch (decision) {
    case NavigationDecision::load: return "load";
    case NavigationDecision::loadHere: return "load here";
    case NavigationDecision::openInBrowser: return "hand to the desktop";
    case NavigationDecision::openPopup: return "pop-up";
    case NavigationDecision::ignore: return "ignore";
  }
  return "?";
}

// Asks libsoup to parse Content-Disposition: `attachment; filename=a.pdf` gives true, `inline`
// gives false. A response without HTTP headers, or without a disposition that parses, counts as
// not an attachment.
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

// The handlers get `this` without holding a reference, so the destructor has to disconnect them
// all.
WebKitPolicy::WebKitPolicy(WebKitWebView* view, const WebViewEvents& events) : view_(view), events_(events) {
  g_object_set_data(G_OBJECT(view_), kPolicyKey, this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(onUriChanged), this);
  g_signal_connect(view_, "close", G_CALLBACK(onClose), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), this);

  // Each press of a key, a button or a finger renews the one hand-off a page may make.
  GtkEventController* input = gtk_event_controller_legacy_new();
  // In the capture phase the controller sees a press on its way to the view, before the page's own
  // handling can consume it.
  gtk_event_controller_set_propagation_phase(input, GTK_PHASE_CAPTURE);
  g_signal_connect(input, "event", G_CALLBACK(+[](GtkEventControllerLegacy*, GdkEvent* event, gpointer self) -> gboolean {
                     const GdkEventType type = gdk_event_get_event_type(event);
                     // Releases, motion and scrolling do not count, so moving the pointer over a
                     // page gives it no fresh hand-off.
                     if (type == GDK_BUTTON_PRESS || type == GDK_KEY_PRESS || type == GDK_TOUCH_BEGIN) {
                       static_cast<WebKitPolicy*>(self)->handOffAllowed_ = true;
                       static_cast<WebKitPolicy*>(self)->unspentPress_ = std::chrono::steady_clock::now();
                     }
                     // FALSE lets the event travel on to the page; this controller only watches.
                     return FALSE;
                   }),
                   this);
  // The widget takes over the reference to the controller, so inputController_ is only borrowed
  // until the destructor removes it.
  gtk_widget_add_controller(GTK_WIDGET(view_), input);
  inputController_ = input;
}

// The view must still exist here. alive_ turns false before any callback runs, so a queued load or
// a late permission answer already finds the policy gone.
WebKitPolicy::~WebKitPolicy() {
  *alive_ = false;
  // No download is left without an answer. The list is emptied before the calls, so a callback
  // that reaches back into it does not disturb the loop.
  for (auto& proceed : std::exchange(waitingDownloads_, {})) proceed(false);
  g_signal_handlers_disconnect_by_data(view_, this);
  // Disconnecting from the view does not cover the controller, and it must happen before the
  // removal, which may free the controller.
  g_signal_handlers_disconnect_by_data(inputController_, this);
  gtk_widget_remove_controller(GTK_WIDGET(view_), GTK_EVENT_CONTROLLER(inputController_));
  g_object_set_data(G_OBJECT(view_), kPolicyKey, nullptr);
}

WebKitPolicy* WebKitPolicy::of(WebKitWebView* view) {
  return view ? static_cast<WebKitPolicy*>(g_object_get_data(G_OBJECT(view), kPolicyKey)) : nullptr;
}

void WebKitPolicy::downloadStarted(std::shared_ptr<Download> download) {
  if (events_.downloadStarted) events_.downloadStarted(std::move(download));
}

// Answers `proceed` at once for start and refuse. For ask it is kept until the permission request
// is answered, a new page commits or the policy is destroyed.
void WebKitPolicy::admitDownload(std::function<void(bool)> proceed) {
  const auto now = std::chrono::steady_clock::now();
  // Reading the mark clears it, so it vouches for one download.
  bool byUser = std::exchange(userDownload_, false);
  // Without the mark, a recent press that no download has used yet will do. After one click, two
  // unmarked downloads inside the window count as one by the user and one unasked.
  if (!byUser && unspentPress_ && now - *unspentPress_ < kDownloadGestureWindow) {
    byUser = true;
    unspentPress_.reset();
  }
  // Qualified, because the member function of the same name hides the free one.
  switch (tessaline::admitDownload(byUser, unaskedDownloads_, manyDownloadsAnswer_)) {
    case DownloadAdmission::start:
      if (!byUser) ++unaskedDownloads_;
      proceed(true);
      return;
    case DownloadAdmission::refuse:
      g_message("Refused a download the page started by itself");
      proceed(false);
      return;
    case DownloadAdmission::ask:
      break;
  }
  waitingDownloads_.push_back(std::move(proceed));
  // While a request is still held somewhere, further downloads just join the list: three waiting
  // downloads share one question and one answer.
  if (!manyDownloadsRequest_.expired()) return;
  // The request remembers the page load it was made in: asked at pageLoads_ 4, an answer arriving
  // at 5 is dropped.
  auto request = std::make_shared<PermissionRequest>(
      hostOfUrl(webkit_web_view_get_uri(view_)), PermissionKind::manyDownloads,
      [alive = std::weak_ptr<bool>(alive_), this, load = pageLoads_](bool allowed) {
        auto live = alive.lock();
        // A request dismissed as its page went says nothing about the page that came.
        if (!live || !*live || load != pageLoads_) return;
        // Stored before the waiting downloads are told, so a download that one of them sets off is
        // judged with the answer known.
        manyDownloadsAnswer_ = allowed;
        for (auto& waiting : std::exchange(waitingDownloads_, {})) waiting(allowed);
      });
  // Noted before the request is handed over, since the move below empties `request`.
  manyDownloadsRequest_ = request;
  if (events_.permissionRequested) {
    events_.permissionRequested(std::move(request));
  } else {
    // With nobody to put the question to, the answer is no, rather than leaving the downloads to
    // wait for the next page.
    request->answer(false);
  }
}

// The counter goes up first: should dismiss() run the request's callback, it finds its load out of
// date and records no answer for the new page. Downloads still waiting belong to the old page and
// are refused.
void WebKitPolicy::newPageLoad() {
  ++pageLoads_;
  unaskedDownloads_ = 0;
  manyDownloadsAnswer_.reset();
  for (auto& proceed : std::exchange(waitingDownloads_, {})) proceed(false);
  if (auto request = manyDownloadsRequest_.lock()) request->dismiss();
  manyDownloadsRequest_.reset();
}

// Calls decideNavigation without testing it, so a caller must have checked that it is set.
NavigationDecision WebKitPolicy::decide(gpointer action, bool newWindow) {
  auto* navigation = static_cast<WebKitNavigationAction*>(action);
  WebKitURIRequest* request = webkit_navigation_action_get_request(navigation);
  NavigationRequest asked;
  asked.url = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  asked.kind = newWindow ? NavigationKind::newWindow : NavigationKind::navigation;
  asked.userGesture = webkit_navigation_action_is_user_gesture(navigation);
  asked.linkClicked = webkit_navigation_action_get_navigation_type(navigation) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  return events_.decideNavigation(asked);
}

// TRUE tells WebKit that the decision was settled here; FALSE leaves it to WebKit's default.
gboolean WebKitPolicy::onDecidePolicy(WebKitWebView*, gpointer decisionPointer, int typeValue, gpointer data) {
  auto* self = static_cast<WebKitPolicy*>(data);
  auto* decision = WEBKIT_POLICY_DECISION(decisionPointer);
  const auto type = static_cast<WebKitPolicyDecisionType>(typeValue);

  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // Frames and subresources keep the default handling; only the page itself can turn into a
    // download here.
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    // What the page cannot show, and what the server marks as a file to keep, is saved instead.
    if (isAttachment(webkit_response_policy_decision_get_response(response)) ||
        !webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    return FALSE;
  }

  if (!self->events_.decideNavigation) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  const NavigationDecision decided = self->decide(action, newWindow);
  // `load` for a new window does not end here: it falls through, WebKit's request is ignored and
  // act() only logs it.
  if (decided == NavigationDecision::load && !newWindow) {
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

// Returns the view that WebKit is to use for the new window, or nullptr for none. Other answers
// than openPopup are still acted on, so loadHere brings the address into the opener's view.
gpointer WebKitPolicy::onCreate(WebKitWebView* view, gpointer actionPointer, gpointer data) {
  auto* self = static_cast<WebKitPolicy*>(data);
  if (!self->events_.decideNavigation) return nullptr;
  auto* action = static_cast<WebKitNavigationAction*>(actionPointer);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri ? uri : "";
  const NavigationDecision decided = self->decide(action, true);
  if (decided != NavigationDecision::openPopup) {
    self->act(decided, url);
    return nullptr;
  }
  if (!self->events_.popupRequested) return nullptr;
  WebKitWebView* created = nullptr;
  bool opened = false;
  // The lambda refers to this function's locals, so popupRequested must call it before returning
  // and must not keep it. A second call gets nullptr, since WebKit accepts one view per request.
  PopupRequest request{url, [view, &created, &opened](WebViewEvents events) -> std::unique_ptr<WebView> {
                         if (opened) return nullptr;
                         opened = true;
                         return createPopupWebView(view, std::move(events), &created);
                       }};
  self->events_.popupRequested(request);
  // Still null if the receiver did not make a view, and then WebKit opens nothing.
  return created;
}

void WebKitPolicy::act(NavigationDecision decision, const std::string& url) {
  switch (decision) {
    case NavigationDecision::loadHere: {
      // After WebKit has finished with the request it asked about: a new load started from inside
      // its decision would race the one it is deciding.
      Glib::signal_idle().connect_once([alive = std::weak_ptr<bool>(alive_), view = view_, url] {
        // The view pointer is used only once alive_ shows that the policy still exists; the
        // address was copied into the closure.
        if (auto live = alive.lock(); live && *live) webkit_web_view_load_uri(view, url.c_str());
      });
      break;
    }
    case NavigationDecision::openInBrowser:
      handToDesktop(url);
      break;
    case NavigationDecision::ignore: {
      // Only the scheme is logged, as the rest of an address can carry private data.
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

void WebKitPolicy::handToDesktop(const std::string& url) {
  const auto scheme = schemeOf(url);
  // The decision never hands such an address over; this holds whatever a caller decided.
  if (!scheme || (!mayHandToDesktop(*scheme) && *scheme != "http" && *scheme != "https")) {
    g_message("Refused to hand a %s: address to the desktop", scheme ? scheme->c_str() : "malformed");
    return;
  }
  if (!handOffAllowed_) {
    g_message("Ignored a second hand-off to the desktop within one user action");
    return;
  }
  // Spent only after both checks, so a refused address costs nothing: a malformed one followed by
  // an https: one still lets the second through. The next press or committed page renews it.
  handOffAllowed_ = false;
  openWithDesktop(url);
}

void WebKitPolicy::onUriChanged(WebKitWebView* view, gpointer, gpointer data) {
  auto* self = static_cast<WebKitPolicy*>(data);
  if (!self->events_.addressChanged) return;
  const char* uri = webkit_web_view_get_uri(view);
  // No address is reported as nullopt, which keeps it distinct from an empty one.
  self->events_.addressChanged(uri ? std::optional<std::string>(uri) : std::nullopt);
}

void WebKitPolicy::onClose(WebKitWebView*, gpointer data) {
  auto* self = static_cast<WebKitPolicy*>(data);
  if (self->events_.closeRequested) self->events_.closeRequested();
}

// Commit is when the new document replaces the old. A load that fails earlier leaves the current
// page's count, answer and waiting downloads as they are.
void WebKitPolicy::onLoadChanged(WebKitWebView*, int event, gpointer data) {
  // A new page starts with its own hand-off and its own free download.
  if (event == WEBKIT_LOAD_COMMITTED) {
    auto* self = static_cast<WebKitPolicy*>(data);
    self->handOffAllowed_ = true;
    self->newPageLoad();
  }
}

// Edits the menu in place; returning FALSE lets WebKit show it as edited.
gboolean WebKitPolicy::onContextMenu(WebKitWebView*, gpointer menuPointer, gpointer hitTestPointer, gpointer data) {
  auto* self = static_cast<WebKitPolicy*>(data);
  if (!self->events_.decideNavigation) return FALSE;
  auto* menu = static_cast<WebKitContextMenu*>(menuPointer);
  const char* link = webkit_hit_test_result_get_link_uri(static_cast<WebKitHitTestResult*>(hitTestPointer));
  if (!link) return FALSE;
  // WebKit's own item opens the link as if a script had asked, so another site's link would become
  // a pop-up; ours treats it as the link it is, and says where it goes.
  NavigationRequest request{link, NavigationKind::newWindow, true, true};
  const NavigationDecision decided = self->events_.decideNavigation(request);
  const char* label = decided == NavigationDecision::openInBrowser ? "Ouvrir le lien dans le navigateur"
                      : decided == NavigationDecision::loadHere    ? "Ouvrir le lien"
                                                                   : nullptr;
  unsigned position = 0;
  for (GList* entry = webkit_context_menu_get_items(menu); entry; entry = entry->next, ++position) {
    auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
    if (webkit_context_menu_item_get_stock_action(item) != WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW) continue;
    // The removal changes the list being walked, so each path from here leaves the loop.
    // `position` still marks the gap: an item removed as the third gives 2, where the replacement
    // goes.
    webkit_context_menu_remove(menu, item);
    // Without a label the stock item goes and nothing takes its place.
    if (!label) break;
    // Kept until the item is chosen, by which time the policy may be gone, hence the weak pointer.
    // The decision is the one the label was worded from. The signal connection owns the object and
    // deletes it with the closure.
    struct Target {
      std::weak_ptr<bool> alive;
      WebKitPolicy* policy;
      NavigationDecision decision;
    };
    GSimpleAction* action = g_simple_action_new("open-link-elsewhere", G_VARIANT_TYPE_STRING);
    g_signal_connect_data(
        action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* url, gpointer data) {
          auto* target = static_cast<Target*>(data);
          if (auto live = target->alive.lock(); live && *live) {
            target->policy->act(target->decision, g_variant_get_string(url, nullptr));
          }
        }),
        new Target{self->alive_, self, decided}, +[](gpointer data, GClosure*) { delete static_cast<Target*>(data); },
        GConnectFlags(0));
    // The address travels as the action's parameter, copied into the variant, so it does not
    // depend on the hit test result.
    webkit_context_menu_insert(menu, webkit_context_menu_item_new_from_gaction(G_ACTION(action), label, g_variant_new_string(link)),
                               static_cast<gint>(position));
    g_object_unref(action);
    break;
  }
  return FALSE;
}

}  // namespace tessaline

#include "webkit_policy.h"

#include "desktop_launcher.h"
#include "download_admission.h"
#include "page_requests.h"
#include "webkit_downloads.h"
#include "webkit_page_requests.h"

#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <utility>

namespace tessaline {

namespace {

constexpr const char* kPolicyKey = "tessaline-policy";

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

WebKitPolicy::WebKitPolicy(WebKitWebView* view, const WebViewEvents& events) : view_(view), events_(events) {
  g_object_set_data(G_OBJECT(view_), kPolicyKey, this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(onUriChanged), this);
  g_signal_connect(view_, "close", G_CALLBACK(onClose), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), this);

  // Each press of a key, a button or a finger renews the one hand-off and the one pop-up a page
  // may make.
  GtkEventController* input = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(input, GTK_PHASE_CAPTURE);
  g_signal_connect(input, "event", G_CALLBACK(+[](GtkEventControllerLegacy*, GdkEvent* event, gpointer self) -> gboolean {
                     const GdkEventType type = gdk_event_get_event_type(event);
                     if (type == GDK_BUTTON_PRESS || type == GDK_KEY_PRESS || type == GDK_TOUCH_BEGIN) {
                       static_cast<WebKitPolicy*>(self)->handOffAllowed_ = true;
                       static_cast<WebKitPolicy*>(self)->popupAllowed_ = true;
                       static_cast<WebKitPolicy*>(self)->unspentPress_ = std::chrono::steady_clock::now();
                     }
                     return FALSE;
                   }),
                   this);
  gtk_widget_add_controller(GTK_WIDGET(view_), input);
  inputController_ = input;
}

WebKitPolicy::~WebKitPolicy() {
  *alive_ = false;
  for (auto& proceed : std::exchange(waitingDownloads_, {})) proceed(false);
  g_signal_handlers_disconnect_by_data(view_, this);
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

void WebKitPolicy::admitDownload(std::function<void(bool)> proceed) {
  const auto now = std::chrono::steady_clock::now();
  bool byUser = std::exchange(userDownload_, false);
  if (!byUser && unspentPress_ && now - *unspentPress_ < kDownloadGestureWindow) {
    byUser = true;
    unspentPress_.reset();
  }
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
  if (!manyDownloadsRequest_.expired()) return;
  auto request = std::make_shared<PermissionRequest>(
      hostOfUrl(webkit_web_view_get_uri(view_)), PermissionKind::manyDownloads,
      [alive = std::weak_ptr<bool>(alive_), this, load = pageLoads_](bool allowed) {
        auto live = alive.lock();
        // A request dismissed as its page went says nothing about the page that came.
        if (!live || !*live || load != pageLoads_) return;
        manyDownloadsAnswer_ = allowed;
        for (auto& waiting : std::exchange(waitingDownloads_, {})) waiting(allowed);
      });
  manyDownloadsRequest_ = request;
  if (events_.permissionRequested) {
    events_.permissionRequested(std::move(request));
  } else {
    request->answer(false);
  }
}

void WebKitPolicy::newPageLoad() {
  ++pageLoads_;
  unaskedDownloads_ = 0;
  manyDownloadsAnswer_.reset();
  for (auto& proceed : std::exchange(waitingDownloads_, {})) proceed(false);
  if (auto request = manyDownloadsRequest_.lock()) request->dismiss();
  manyDownloadsRequest_.reset();
}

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

gboolean WebKitPolicy::onDecidePolicy(WebKitWebView*, gpointer decisionPointer, int typeValue, gpointer data) {
  auto* self = static_cast<WebKitPolicy*>(data);
  auto* decision = WEBKIT_POLICY_DECISION(decisionPointer);
  const auto type = static_cast<WebKitPolicyDecisionType>(typeValue);

  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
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
  // One click may open one window: a page that answers it with a hundred opens the first.
  if (!self->popupAllowed_) {
    g_message("Ignored another pop-up within one user action");
    return nullptr;
  }
  self->popupAllowed_ = false;
  WebKitWebView* created = nullptr;
  bool opened = false;
  PopupRequest request{url, [view, &created, &opened](WebViewEvents events) -> std::unique_ptr<WebView> {
                         if (opened) return nullptr;
                         opened = true;
                         return createPopupWebView(view, std::move(events), &created);
                       }};
  self->events_.popupRequested(request);
  return created;
}

void WebKitPolicy::act(NavigationDecision decision, const std::string& url) {
  switch (decision) {
    case NavigationDecision::loadHere: {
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
      if (events_.linkNotOpened) events_.linkNotOpened();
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
  handOffAllowed_ = false;
  const auto fitted = fitForDesktop(url);
  if (!fitted) {
    g_message("Refused to hand the desktop a %s: address of %zu bytes", scheme->c_str(), url.size());
    if (events_.linkNotOpened) events_.linkNotOpened();
    return;
  }
  auto failed = [alive = std::weak_ptr<bool>(alive_), this] {
    if (auto live = alive.lock(); live && *live && events_.linkNotOpened) events_.linkNotOpened();
  };
  // Any other scheme starts whichever application the desktop has for it, so the screen may ask
  // the user first, naming it. Whose page asks is taken now: the answer may come after it has gone.
  if (*scheme != "http" && *scheme != "https" && events_.handOffRequested) {
    const auto application = desktopApplicationFor(*fitted);
    if (!application) {
      g_message("No application on this desktop opens %s: addresses", scheme->c_str());
      failed();
      return;
    }
    auto request = std::make_shared<HandOffRequest>(*fitted, *scheme, *application, address_.origin,
                                                    [url = *fitted, failed](bool open) {
                                                      if (open && !openWithDesktop(url, failed)) failed();
                                                    });
    trackPageRequest(view_, request);
    events_.handOffRequested(std::move(request));
    return;
  }
  if (!openWithDesktop(*fitted, failed)) failed();
}

void WebKitPolicy::onUriChanged(WebKitWebView*, gpointer, gpointer data) {
  static_cast<WebKitPolicy*>(data)->reportAddress();
}

void WebKitPolicy::reportAddress() {
  ++addressSerial_;
  const char* uri = webkit_web_view_get_uri(view_);
  address_ = PageAddress{uri ? std::optional<std::string>(uri) : std::nullopt, uri ? originOf(uri) : std::nullopt};
  if (events_.addressChanged) events_.addressChanged(address_);
  if (uri && !address_.origin) askPageForOrigin();
}

void WebKitPolicy::askPageForOrigin() {
  // The engine knows whose page an about:blank page is (whoever made it), and the page can say:
  // asked in a script world of the program's own, so that nothing the page defines answers
  // instead. A page held in a script or dialog answers late or never, and stays unknown meanwhile.
  struct Question {
    std::weak_ptr<bool> alive;
    WebKitPolicy* policy;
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
        if (!live || !*live || question->serial != question->policy->addressSerial_ || !origin) return;
        question->policy->address_.origin = origin;
        if (question->policy->events_.addressChanged) question->policy->events_.addressChanged(question->policy->address_);
      },
      new Question{alive_, this, addressSerial_});
}

void WebKitPolicy::onClose(WebKitWebView*, gpointer data) {
  auto* self = static_cast<WebKitPolicy*>(data);
  if (self->events_.closeRequested) self->events_.closeRequested();
}

void WebKitPolicy::onLoadChanged(WebKitWebView*, int event, gpointer data) {
  auto* self = static_cast<WebKitPolicy*>(data);
  // A new page starts with its own hand-off, pop-up and free download.
  if (event == WEBKIT_LOAD_COMMITTED) {
    self->handOffAllowed_ = self->popupAllowed_ = true;
    self->newPageLoad();
  }
  // The document whose origin was asked may have been the one this load replaced.
  if ((event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) && self->address_.url && !self->address_.origin) {
    self->askPageForOrigin();
  }
}

namespace {

enum class MenuFate { keep, remove, openElsewhere, askWhereToSave };

// What becomes of each of WebKit's items in a window that shows one site. Its "open in a new
// window" items open what a link would open; its "save … as" items ask where; items for page
// authors, text styling, frames, and those WebKit adds without a stock action (which it does not
// translate) go.
MenuFate fateOf(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW: return MenuFate::openElsewhere;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK: return MenuFate::askWhereToSave;
    case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION:  // separators, tidied afterwards
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
    case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE: return MenuFate::keep;
    default: return MenuFate::remove;
  }
}

// The program's own words for opening what the item stands for, by where it goes.
const char* openLabel(WebKitContextMenuAction action, NavigationDecision decision) {
  const bool browser = decision == NavigationDecision::openInBrowser;
  switch (action) {
    // WebKit's own "open link" already loads a link as a click does.
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
      return browser ? "Ouvrir le lien dans le navigateur" : nullptr;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
      return browser ? "Ouvrir l’image dans le navigateur" : "Ouvrir l’image";
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
      return browser ? "Ouvrir la vidéo dans le navigateur" : "Ouvrir la vidéo";
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      return browser ? "Ouvrir l’audio dans le navigateur" : "Ouvrir l’audio";
    default: return nullptr;
  }
}

const char* targetOf(WebKitContextMenuAction action, WebKitHitTestResult* hit) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW: return webkit_hit_test_result_get_link_uri(hit);
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK: return webkit_hit_test_result_get_image_uri(hit);
    default: return webkit_hit_test_result_get_media_uri(hit);
  }
}

bool isSeparator(WebKitContextMenuItem* item) { return webkit_context_menu_item_is_separator(item); }

// No separator first, last, or next to another, once items have gone.
void tidySeparators(WebKitContextMenu* menu) {
  bool previousWasSeparator = true;
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* entry = items; entry; entry = entry->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
    const bool separator = isSeparator(item);
    if (separator && previousWasSeparator) {
      webkit_context_menu_remove(menu, item);
      continue;
    }
    previousWasSeparator = separator;
  }
  g_list_free(items);
  const guint count = webkit_context_menu_get_n_items(menu);
  if (count > 0) {
    WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, count - 1);
    if (isSeparator(last)) webkit_context_menu_remove(menu, last);
  }
}

}  // namespace

gboolean WebKitPolicy::onContextMenu(WebKitWebView*, gpointer menuPointer, gpointer hitTestPointer, gpointer data) {
  auto* self = static_cast<WebKitPolicy*>(data);
  auto* menu = static_cast<WebKitContextMenu*>(menuPointer);
  auto* hit = static_cast<WebKitHitTestResult*>(hitTestPointer);
  struct Target {
    std::weak_ptr<bool> alive;
    WebKitPolicy* policy;
    NavigationDecision decision;
  };
  // Walked over a copy: items leave and arrive on the way.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* entry = items; entry; entry = entry->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    const MenuFate fate = fateOf(action);
    if (fate == MenuFate::keep) continue;
    const char* target = fate == MenuFate::remove ? nullptr : targetOf(action, hit);
    if (fate == MenuFate::askWhereToSave && target) {
      // WebKit still starts the download; the mark makes it ask where, before it runs.
      GAction* gaction = webkit_context_menu_item_get_gaction(item);
      if (gaction && !g_signal_lookup("activate", G_OBJECT_TYPE(gaction))) {
        // WebKit 2.52's own actions tell no one of their activation: the mark is made as the menu
        // opens, and asks where for the next download of this address from this view.
        g_object_set_data_full(G_OBJECT(self->view_), kSaveAsKey, g_strdup(target), g_free);
        continue;
      }
      if (gaction) {
        struct Mark {
          std::weak_ptr<bool> alive;
          WebKitPolicy* policy;
          std::string url;
        };
        g_signal_connect_data(
            gaction, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
              auto* mark = static_cast<Mark*>(data);
              if (auto live = mark->alive.lock(); live && *live) {
                g_object_set_data_full(G_OBJECT(mark->policy->view_), kSaveAsKey, g_strdup(mark->url.c_str()), g_free);
              }
            }),
            new Mark{self->alive_, self, target}, +[](gpointer data, GClosure*) { delete static_cast<Mark*>(data); },
            GConnectFlags(0));
        continue;
      }
    }
    const gint position = g_list_index(webkit_context_menu_get_items(menu), item);
    webkit_context_menu_remove(menu, item);
    if (fate != MenuFate::openElsewhere || !target || !self->events_.decideNavigation) continue;
    // WebKit's own item opens it as if a script had asked, so another site's address would become
    // a pop-up; ours treats it as a link to it, and says where it goes.
    const NavigationDecision decided =
        self->events_.decideNavigation(NavigationRequest{target, NavigationKind::newWindow, true, true});
    const char* label = decided == NavigationDecision::openInBrowser || decided == NavigationDecision::loadHere
                            ? openLabel(action, decided)
                            : nullptr;
    if (!label) continue;
    GSimpleAction* open = g_simple_action_new("open-elsewhere", G_VARIANT_TYPE_STRING);
    g_signal_connect_data(
        open, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* url, gpointer data) {
          auto* target = static_cast<Target*>(data);
          if (auto live = target->alive.lock(); live && *live) {
            target->policy->act(target->decision, g_variant_get_string(url, nullptr));
          }
        }),
        new Target{self->alive_, self, decided}, +[](gpointer data, GClosure*) { delete static_cast<Target*>(data); },
        GConnectFlags(0));
    webkit_context_menu_insert(menu, webkit_context_menu_item_new_from_gaction(G_ACTION(open), label, g_variant_new_string(target)),
                               position);
    g_object_unref(open);
  }
  g_list_free(items);
  tidySeparators(menu);
  // Nothing left to offer: no menu at all.
  return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace tessaline

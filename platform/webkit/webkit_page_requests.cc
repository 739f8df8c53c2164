#include "webkit_page_requests.h"

#include "webkit_web_view_backend.h"

#include <webkit/webkit.h>

#include <algorithm>
#include <optional>
#include <string>

namespace tessaline {

namespace {

// How long after the user's navigation the page's dialogs are taken for a way of holding it.
constexpr gint64 kLeavingTime = 3 * G_TIME_SPAN_SECOND;
// Dialogs raised that quickly after it, one on another's heels, are a loop.
constexpr unsigned kDialogsOfALoop = 5;

// Notification requests are left to the notification policy, which connects after this.
std::optional<PermissionKind> kindOf(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return PermissionKind::location;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) return PermissionKind::screen;
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    if (audio && video) return PermissionKind::cameraAndMicrophone;
    return video ? PermissionKind::camera : PermissionKind::microphone;
  }
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return PermissionKind::clipboard;
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return PermissionKind::deviceList;
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return PermissionKind::protectedMedia;
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return PermissionKind::pointerLock;
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) return PermissionKind::storageAccess;
  return std::nullopt;
}

ScriptDialogKind dialogKindOf(WebKitScriptDialog* dialog) {
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: return ScriptDialogKind::confirm;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: return ScriptDialogKind::prompt;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: return ScriptDialogKind::leavePage;
    case WEBKIT_SCRIPT_DIALOG_ALERT: break;
  }
  return ScriptDialogKind::alert;
}

}  // namespace

WebKitPageRequests::WebKitPageRequests(WebKitWebViewBackend& owner, std::function<void()> held)
    : owner_(owner), view_(owner.view()), held_(std::move(held)) {
  g_signal_connect(view_, "permission-request", G_CALLBACK(onPermissionRequest), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(onScriptDialog), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
}

WebKitPageRequests::~WebKitPageRequests() {
  g_signal_handlers_disconnect_by_data(view_, this);
  dismissAll();
}

void WebKitPageRequests::track(const std::shared_ptr<PageRequest>& request) {
  std::erase_if(open_, [](const std::weak_ptr<PageRequest>& open) { return open.expired(); });
  open_.push_back(request);
}

void WebKitPageRequests::dismissAll() {
  // Holders may drop their requests, or the page raise new ones, from inside a dismissal.
  auto open = std::move(open_);
  open_.clear();
  for (auto& weak : open) {
    if (auto request = weak.lock()) request->dismiss();
  }
}

bool WebKitPageRequests::waitsOnDialog() const {
  return std::any_of(open_.begin(), open_.end(), [](const std::weak_ptr<PageRequest>& open) {
    auto request = open.lock();
    return request && !request->answered() && dynamic_cast<ScriptDialogRequest*>(request.get());
  });
}

void WebKitPageRequests::dismissForNavigation() {
  leaving_ = true;
  leavingSince_ = g_get_monotonic_time();
  cancelledWhileLeaving_ = 0;
  dismissAll();
}

int WebKitPageRequests::onPermissionRequest(WebKitWebView*, void* data, void* self) {
  auto* requests = static_cast<WebKitPageRequests*>(self);
  auto* request = static_cast<WebKitPermissionRequest*>(data);
  const std::optional<PermissionKind> kind = kindOf(request);
  if (!kind) return FALSE;
  g_object_ref(request);
  auto answer = [request](bool allowed) {
    answerPermissionRequest(request, allowed);
    g_object_unref(request);
  };
  // WebKit does not tell which frame asks. Its Permissions Policy already refuses, without asking
  // here, a frame of another origin that its page did not delegate the feature to; what arrives
  // is shown under the origin of the page on screen, the page that answers for it. A storage
  // request is about the domain that asks, under whatever page.
  std::optional<PageOrigin> origin = requests->owner_.page().origin;
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) {
    const char* domain = webkit_website_data_access_permission_request_get_requesting_domain(
        WEBKIT_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request));
    origin = domain && *domain ? std::optional<PageOrigin>(PageOrigin{"", domain, 0}) : std::nullopt;
  }
  auto pending = std::make_shared<PermissionRequest>(std::move(origin), *kind, std::move(answer));
  requests->track(pending);
  if (const auto& handler = requests->owner_.events().permissionRequested) {
    handler(std::move(pending));
  } else {
    pending->answer(false);
  }
  return TRUE;
}

int WebKitPageRequests::onScriptDialog(WebKitWebView*, void* data, void* self) {
  auto* requests = static_cast<WebKitPageRequests*>(self);
  const auto& dialogs = requests->owner_.events().scriptDialogRequested;
  if (!dialogs) return FALSE;
  // A step within the page's own history (a single-page site's back) starts no load, so leaving
  // ends after a while too.
  if (requests->leaving_ && g_get_monotonic_time() - requests->leavingSince_ > kLeavingTime) requests->leaving_ = false;
  if (requests->leaving_) {
    // WebKit closes a dialog handled without a reference, cancelled, when this returns. A page
    // that answers with dialog after dialog is looping, and its process would never take the
    // navigation.
    if (++requests->cancelledWhileLeaving_ >= kDialogsOfALoop && !requests->heldReported_ && requests->held_) {
      requests->heldReported_ = true;
      requests->held_();
    }
    return TRUE;
  }
  auto* dialog = static_cast<WebKitScriptDialog*>(data);
  const ScriptDialogKind kind = dialogKindOf(dialog);
  const char* message = webkit_script_dialog_get_message(dialog);
  const char* defaultText = kind == ScriptDialogKind::prompt ? webkit_script_dialog_prompt_get_default_text(dialog)
                                                             : nullptr;
  webkit_script_dialog_ref(dialog);
  auto answer = [dialog, kind](bool accepted, const std::string& text) {
    if (kind == ScriptDialogKind::prompt) {
      // Without a text WebKit answers the prompt with null, as a cancelled prompt must.
      if (accepted) webkit_script_dialog_prompt_set_text(dialog, text.c_str());
    } else if (kind != ScriptDialogKind::alert) {
      webkit_script_dialog_confirm_set_confirmed(dialog, accepted);
    }
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
  };
  auto pending = std::make_shared<ScriptDialogRequest>(kind, originName(requests->owner_.page().origin),
                                                       message ? message : "", defaultText ? defaultText : "",
                                                       std::move(answer));
  requests->track(pending);
  dialogs(std::move(pending));
  return TRUE;
}

void WebKitPageRequests::onLoadChanged(WebKitWebView*, int event, void* self) {
  if (event != WEBKIT_LOAD_STARTED) return;
  auto* requests = static_cast<WebKitPageRequests*>(self);
  requests->leaving_ = false;
  requests->heldReported_ = false;
  requests->dismissAll();
}

void answerPermissionRequest(WebKitPermissionRequest* request, bool allowed) {
  if (allowed) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
}

bool pageWaitsOnDialog(WebKitWebView* view) {
  auto* owner = WebKitWebViewBackend::of(view);
  return owner && owner->requests().waitsOnDialog();
}

void dismissPageRequests(WebKitWebView* view) {
  if (auto* owner = WebKitWebViewBackend::of(view)) owner->requests().dismissForNavigation();
}

}  // namespace tessaline

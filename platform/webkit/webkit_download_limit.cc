/*
 * Decides whether a download may start, and holds back those that must wait for the user's answer.
 * admitDownload() settles a download at once or queues its callback behind a single permission
 * request; the answer, a new user page or destruction then empties the queue.
 */
#include "webkit_download_limit.h"

#include "download_admission.h"
#include "page_requests.h"
#include "webkit_web_view_backend.h"

#include <glib.h>

#include <chrono>
#include <utility>

namespace tessaline {

WebKitDownloadLimit::WebKitDownloadLimit(WebKitWebViewBackend& owner) : owner_(owner) {}

WebKitDownloadLimit::~WebKitDownloadLimit() {
  *alive_ = false;
  for (auto& proceed : std::exchange(waitingDownloads_, {})) proceed(false);
}

bool WebKitDownloadLimit::takeUsersAction() {
  // The program's mark is spent first, so a recent press in the page stays available for the next
  // download.
  if (std::exchange(userDownload_, false)) return true;
  auto& press = owner_.gestures().unspentPress;
  if (!press || std::chrono::steady_clock::now() - *press >= kDownloadGestureWindow) return false;
  press.reset();
  return true;
}

void WebKitDownloadLimit::admitDownload(bool byUser, std::function<void(bool)> proceed) {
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
  // While a request is open, later downloads only join the queue: if two more arrive, one answer
  // settles all three.
  waitingDownloads_.push_back(std::move(proceed));
  if (!manyDownloadsRequest_.expired()) return;
  // Named after the page on screen, which is the one that asks.
  auto request = std::make_shared<PermissionRequest>(
      owner_.page().origin, PermissionKind::manyDownloads,
      [alive = std::weak_ptr<bool>(alive_), this, page = pages_](bool allowed) {
        auto live = alive.lock();
        // A request dismissed as its page went says nothing about the page that came.
        if (!live || !*live || page != pages_) return;
        manyDownloadsAnswer_ = allowed;
        for (auto& waiting : std::exchange(waitingDownloads_, {})) waiting(allowed);
      });
  manyDownloadsRequest_ = request;
  if (owner_.events().permissionRequested) {
    owner_.events().permissionRequested(std::move(request));
  } else {
    request->answer(false);
  }
}

void WebKitDownloadLimit::userPageCommitted() {
  // Counted up before the dismissal below, so that an answer it triggers carries the old page
  // number and cannot settle the new page.
  ++pages_;
  unaskedDownloads_ = 0;
  manyDownloadsAnswer_.reset();
  for (auto& proceed : std::exchange(waitingDownloads_, {})) proceed(false);
  if (auto request = manyDownloadsRequest_.lock()) request->dismiss();
  manyDownloadsRequest_.reset();
}

}  // namespace tessaline

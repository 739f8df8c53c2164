#include "webkit_find.h"

#include <webkit/webkit.h>

namespace tessaline {

namespace {
constexpr guint32 kFindOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
// The program's own script world: the page cannot see or change what runs there.
constexpr const char* kFindWorld = "tessaline-find";
}  // namespace

WebKitPageFinder::WebKitPageFinder(WebKitWebView* view, std::function<void(const FindResult&)> report)
    : view_(view),
      controller_(WEBKIT_FIND_CONTROLLER(g_object_ref(webkit_web_view_get_find_controller(view)))),
      cancellable_(g_cancellable_new()),
      requests_([this](const FindRequest& request) { send(request); }, std::move(report)) {
  g_signal_connect(controller_, "found-text", G_CALLBACK(onFound), this);
  g_signal_connect(controller_, "failed-to-find-text", G_CALLBACK(onFailed), this);
}

WebKitPageFinder::~WebKitPageFinder() {
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  // The find controller lives as long as its web view, which may answer a search while it is
  // torn down; `this` is about to be freed.
  g_signal_handlers_disconnect_by_data(controller_, this);
  g_object_unref(controller_);
}

void WebKitPageFinder::find(const std::string& text, FindStep step) { requests_.find(text, step); }

void WebKitPageFinder::stop() {
  webkit_find_controller_search_finish(controller_);
  requests_.stop();
}

void WebKitPageFinder::send(const FindRequest& request) {
  switch (request.step) {
    case FindStep::first:
      // WebKit searches on from the page's selection, which is the match it shows once a search
      // has run (the same text again when the page has finished loading, a longer one as the user
      // types); the count starts over from the first match, and so must the page.
      webkit_web_view_evaluate_javascript(view_, "getSelection().removeAllRanges()", -1, kFindWorld, nullptr, nullptr,
                                          nullptr, nullptr);
      // One more than is shown, so that "more than the limit" can be told from "exactly it".
      webkit_find_controller_search(controller_, request.text.c_str(), kFindOptions, kMaxFindMatches + 1);
      break;
    case FindStep::next:
      webkit_find_controller_search_next(controller_);
      break;
    case FindStep::previous:
      webkit_find_controller_search_previous(controller_);
      break;
  }
  // The page's process answers a search as it runs it, before it takes the next message; this
  // script's reply comes after the answer, or after the page let the search go unanswered.
  webkit_web_view_evaluate_javascript(view_, "0", -1, kFindWorld, nullptr, cancellable_, onSettled, this);
}

void WebKitPageFinder::onFound(WebKitFindController*, unsigned matches, gpointer data) {
  static_cast<WebKitPageFinder*>(data)->requests_.answered(matches);
}

void WebKitPageFinder::onFailed(WebKitFindController*, gpointer data) {
  static_cast<WebKitPageFinder*>(data)->requests_.answered(0);
}

void WebKitPageFinder::onSettled(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  // Cancelled only when the finder has gone. Any other failure (the page went away, its process
  // ended) still comes after whatever the page said about the search.
  const bool gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  if (!gone) static_cast<WebKitPageFinder*>(data)->requests_.settled();
}

}  // namespace tessaline

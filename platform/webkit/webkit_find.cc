#include "webkit_find.h"

#include <webkit/webkit.h>

namespace tessaline {

namespace {
constexpr guint32 kFindOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
}

WebKitPageFinder::WebKitPageFinder(WebKitWebView* view, std::function<void(const FindResult&)> report)
    : view_(view), controller_(WEBKIT_FIND_CONTROLLER(g_object_ref(webkit_web_view_get_find_controller(view)))),
      report_(std::move(report)) {
  g_signal_connect(controller_, "found-text", G_CALLBACK(onFound), this);
  g_signal_connect(controller_, "failed-to-find-text", G_CALLBACK(onFailed), this);
}

WebKitPageFinder::~WebKitPageFinder() {
  // The find controller lives as long as its web view, which may answer a search while it is
  // torn down; `this` is about to be freed.
  g_signal_handlers_disconnect_by_data(controller_, this);
  g_object_unref(controller_);
}

void WebKitPageFinder::find(const std::string& text, FindStep step) {
  if (text.empty()) {
    stop();
    if (report_) report_(FindResult{});
    return;
  }
  // Another text always starts over: stepping through the matches of an earlier one would count
  // from the wrong place.
  if (text != text_) step = FindStep::first;
  // WebKit searches on from the page's selection, which is the match it shows once a search has
  // run (the same text again when the page has finished loading, a longer one as the user types);
  // the count starts over from the first match, and so must the page. Cleared in a script world
  // of the program's own.
  if (step == FindStep::first) {
    webkit_web_view_evaluate_javascript(view_, "getSelection().removeAllRanges()", -1, "tessaline-find", nullptr,
                                        nullptr, nullptr, nullptr);
  }
  text_ = text;
  pending_.push_back(step);
  switch (step) {
    case FindStep::first:
      // One more than is shown, so that "more than the limit" can be told from "exactly it".
      webkit_find_controller_search(controller_, text.c_str(), kFindOptions, kMaxFindMatches + 1);
      break;
    case FindStep::next:
      webkit_find_controller_search_next(controller_);
      break;
    case FindStep::previous:
      webkit_find_controller_search_previous(controller_);
      break;
  }
}

void WebKitPageFinder::stop() {
  webkit_find_controller_search_finish(controller_);
  text_.clear();
  matches_ = current_ = 0;
  more_ = false;
  // Answers still on their way belong to the search that ended.
  pending_.clear();
}

void WebKitPageFinder::onFound(WebKitFindController*, unsigned matches, gpointer data) {
  static_cast<WebKitPageFinder*>(data)->answer(matches);
}

void WebKitPageFinder::onFailed(WebKitFindController*, gpointer data) {
  static_cast<WebKitPageFinder*>(data)->answer(0);
}

void WebKitPageFinder::answer(unsigned matches) {
  if (pending_.empty()) return;
  const FindStep step = pending_.front();
  pending_.pop_front();
  if (text_.empty()) return;
  FindResult result;
  result.text = text_;
  // Only a new search counts the matches; a step reports finding one.
  if (step == FindStep::first || matches == 0) {
    more_ = matches > kMaxFindMatches;
    matches_ = more_ ? kMaxFindMatches : matches;
  } else if (matches_ == 0) {
    matches_ = matches;
  }
  current_ = nextMatchIndex(current_, matches_, step);
  result.more = more_;
  result.matches = matches_;
  result.current = current_;
  if (report_) report_(result);
}

}  // namespace tessaline

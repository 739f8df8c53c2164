#pragma once

#include "main_loop.h"

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <chrono>
#include <functional>
#include <string>

namespace tessaline::test {

// The title of the page in the view; empty without a view or a title.
inline std::string pageTitle(WebKitWebView* view) {
  const char* title = view ? webkit_web_view_get_title(view) : nullptr;
  return title ? title : "";
}

// Waits until the page in the view that `view` answers (asked again each time: a screen may get a
// new one) has this title; a test failure naming the title it has otherwise. Fixture pages show
// how far they got in their title.
inline bool waitForPageTitle(const std::function<WebKitWebView*()>& view, const std::string& expected,
                             std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  if (runUntil([&] { return pageTitle(view()) == expected; }, timeout)) return true;
  ADD_FAILURE() << "the page's title is \"" << pageTitle(view()) << "\", waited for \"" << expected << "\"";
  return false;
}

// Runs a script in the view's page and answers its result as text (empty when it threw).
inline std::string evaluateScript(WebKitWebView* view, const std::string& script) {
  struct Answer {
    bool done = false;
    std::string text;
  } answer;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* answer = static_cast<Answer*>(data);
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
          gchar* text = jsc_value_to_string(value);
          answer->text = text ? text : "";
          g_free(text);
          g_object_unref(value);
        }
        answer->done = true;
      },
      &answer);
  EXPECT_TRUE(runUntil([&] { return answer.done; }));
  return answer.text;
}

}  // namespace tessaline::test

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

}  // namespace tessaline::test

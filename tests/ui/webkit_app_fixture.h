#pragma once

#include "app_harness.h"
#include "display_rendering.h"
#include "fixture_server.h"
#include "webkit_web_view_factory.h"

#include <gtest/gtest.h>
#include <webkit/webkit.h>

namespace tessaline::test {

// The real application root with real WebKit web views against the fixture site. One WebKit
// factory serves the whole suite, as the application has one for its life: WebKit does not take
// kindly to network sessions coming and going under a busy web process.
class WebKitAppFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    initGtk();
    webkit = new WebKitWebViewFactory(WebKitStorage::forApplication("org.tessaline.UiTest"));
    // Drawn as the program draws on this display.
    adaptToDisplay(gdk_display_get_default(), *webkit);
  }
  static void TearDownTestSuite() { delete webkit; }

  void start(const std::string& home = "/app-home/") { startAt(server.url(home)); }
  void startAt(const std::string& homeUrl) {
    auto factory = std::make_unique<RecordingFactory>(*webkit);
    recording = factory.get();
    harness = std::make_unique<AppHarness>(std::move(factory), homeUrl);
  }
  void TearDown() override { harness.reset(); }

  static WebKitWebView* webViewOf(Screen& screen) {
    auto views = findByType(screen, WEBKIT_TYPE_WEB_VIEW);
    return views.empty() ? nullptr : WEBKIT_WEB_VIEW(views[0]->gobj());
  }

  static inline WebKitWebViewFactory* webkit = nullptr;
  FixtureServer server;
  RecordingFactory* recording = nullptr;
  std::unique_ptr<AppHarness> harness;
};

}  // namespace tessaline::test

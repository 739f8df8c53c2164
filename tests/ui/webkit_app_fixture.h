#pragma once

#include "app_harness.h"
#include "display_rendering.h"
#include "fixture_server.h"
#include "main_loop.h"
#include "webkit_web_view_factory.h"
#include "widget_tree.h"

#include <gtest/gtest.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <chrono>
#include <list>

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
  // The next test's first view is related to a live view of this one's, if any is left: it is
  // waited for to go, so that no new page shares a web process that is being let go of.
  void TearDown() override {
    // A list keeps each reference where GObject registered it.
    std::list<GWeakRef> views;
    for (auto* window : Gtk::Window::list_toplevels()) {
      for (Gtk::Widget* view : findByType(*window, WEBKIT_TYPE_WEB_VIEW))
        g_weak_ref_init(&views.emplace_back(), view->gobj());
    }
    harness.reset();
    runUntil(
        [&] {
          for (GWeakRef& view : views) {
            if (GObject* alive = static_cast<GObject*>(g_weak_ref_get(&view))) {
              g_object_unref(alive);
              return false;
            }
          }
          return true;
        },
        std::chrono::seconds(5));
    for (GWeakRef& view : views) g_weak_ref_clear(&view);
  }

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

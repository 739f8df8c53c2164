// Bars, back requests and the stack of home screens, with the real application root and real
// WebKit web views against the fixture site.

#include "screenshot.h"
#include "webkit_app_fixture.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtkmm/progressbar.h>
#include <webkit/webkit.h>

#include <array>
#include <cstdlib>
#include <set>
#include <unistd.h>
#include <filesystem>
#include <functional>

namespace tessaline {
namespace {

using namespace std::chrono_literals;

class NavigationFixture : public test::WebKitAppFixture {
 protected:
  Gtk::ProgressBar& barOf(Screen& screen) {
    return *dynamic_cast<Gtk::ProgressBar*>(test::findByName(screen, "load-progress"));
  }
  // The page at this path has finished loading in that screen.
  bool shows(WebViewScreen& screen, const std::string& path) {
    WebKitWebView* view = webViewOf(screen);
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri && server.url(path) == uri && screen.progress() == 1.0 && !barOf(screen).get_visible();
  }
  bool waitShows(std::size_t index, const std::string& path) {
    if (test::runUntil([&] { return harness->stack().size() > index && shows(harness->screen(index), path); })) {
      return true;
    }
    if (harness->stack().size() > index) {
      WebKitWebView* view = webViewOf(harness->screen(index));
      const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
      ADD_FAILURE() << "screen " << index << " shows " << (uri ? uri : "nothing") << " at progress "
                    << harness->screen(index).progress() << ", waited for " << path;
    }
    return false;
  }
  // Does something that loads a page in screen `index` and waits until that load has finished.
  // (WebKit changes the address at once, before the old page's progress has moved, so the
  // address alone does not tell that the new page is there.)
  bool step(std::size_t index, const std::function<void()>& action, const std::string& path) {
    const int finishedBefore = recording->finished;
    action();
    if (!test::runUntil([&] { return recording->finished > finishedBefore; }) || !waitShows(index, path)) return false;
    // The engine settles after the load (history entries, a page-cache restore's own events);
    // the next step starts from a quiet page, as a person's next click would.
    std::size_t events = recording->events.size();
    while (test::runUntil([&] { return recording->events.size() != events; }, 300ms)) events = recording->events.size();
    return waitShows(index, path);
  }
  // A step back in screen `index`, waited for until WebKit's history has caught up with it (it
  // can say "can go back" for a moment after the load finished).
  bool stepBack(std::size_t index, const std::function<void()>& action, const std::string& path) {
    WebKitWebView* view = webViewOf(harness->screen(index));
    return step(index, action, path) && test::runUntil([&] { return webkit_web_view_can_go_forward(view); });
  }

  // Opens another page in screen `index`, which gives that screen a page to go back to. WebKit
  // files the history entry a moment after the load finishes, so that is waited for too.
  bool followLink(std::size_t index, const std::string& path) {
    WebKitWebView* view = webViewOf(harness->screen(index));
    return step(index, [&] { webkit_web_view_load_uri(view, server.url(path).c_str()); }, path) &&
           test::runUntil([&] { return webkit_web_view_can_go_back(view); });
  }
  // Waits until the stack has settled on `size` screens after a back request.
  bool settlesAt(std::size_t size) {
    return test::runUntil([&] { return harness->stack().size() == size; }, 5s) &&
           !test::runUntil([&] { return harness->stack().size() != size; }, 300ms);
  }

};

using BackRequests = NavigationFixture;
using HomeScreens = NavigationFixture;
using BottomBar = NavigationFixture;
using Rendering = NavigationFixture;

TEST_F(BackRequests, WithHistoryThePageGoesBackAndTheScreenStays) {
  start();
  ASSERT_TRUE(waitShows(0, "/app-home/"));
  // A screen below, so that a screen granting the request would close.
  harness->press("home-button");
  ASSERT_TRUE(waitShows(1, "/app-home/"));
  ASSERT_TRUE(followLink(1, "/app-home/second.html"));

  ASSERT_TRUE(stepBack(1, [&] { harness->stack().requestBack(); }, "/app-home/"));
  EXPECT_TRUE(settlesAt(2)) << "the page went back; the screen stays";

  // Back at its first page, the screen closes on the next request.
  harness->stack().requestBack();
  ASSERT_TRUE(settlesAt(1));

  // The last screen without history: a desktop keeps its only page open.
  harness->stack().requestBack();
  EXPECT_TRUE(settlesAt(1));
  EXPECT_TRUE(harness->app->window()->get_visible());
}

TEST_F(BackRequests, WithoutHistoryTheScreenClosesAndTheOneBelowShowsAsItWasLeft) {
  start();
  ASSERT_TRUE(waitShows(0, "/app-home/"));
  ASSERT_TRUE(followLink(0, "/app-home/second.html"));
  WebKitWebView* below = webViewOf(harness->screen(0));

  harness->press("home-button");
  ASSERT_EQ(harness->stack().size(), 2u);
  ASSERT_TRUE(waitShows(1, "/app-home/"));

  harness->stack().requestBack();
  ASSERT_TRUE(settlesAt(1));
  WebViewScreen& back = harness->top();
  EXPECT_EQ(webViewOf(back), below) << "the covered screen kept its web view";
  EXPECT_TRUE(shows(back, "/app-home/second.html"));
  EXPECT_TRUE(webkit_web_view_can_go_back(below)) << "and its history";
  EXPECT_TRUE(back.get_mapped());
}

TEST_F(HomeScreens, ThreePressesGiveFourScreensThatUnwindOnePageAndOneScreenAtATime) {
  start();
  ASSERT_TRUE(waitShows(0, "/app-home/"));
  for (int i = 1; i <= 3; ++i) {
    const std::size_t loads = server.beacons("/app-home/");
    harness->press("home-button");
    ASSERT_EQ(harness->stack().size(), static_cast<std::size_t>(i + 1));
    // Each new screen has its own bar and loads the home page itself. (Whether the bar still shows
    // once the click has been handled depends on how fast the home page loads meanwhile.)
    EXPECT_NE(&barOf(harness->top()), &barOf(harness->screen(static_cast<std::size_t>(i - 1))));
    ASSERT_TRUE(server.waitForBeacon("/app-home/", loads));
    ASSERT_TRUE(waitShows(i, "/app-home/"));
  }
  std::set<WebKitWebView*> views;
  std::set<Gtk::Widget*> bars;
  for (std::size_t i = 0; i < 4; ++i) {
    views.insert(webViewOf(harness->screen(i)));
    bars.insert(&barOf(harness->screen(i)));
    EXPECT_EQ(harness->screen(i).get_mapped(), i == 3) << "only the top screen is shown";
  }
  EXPECT_EQ(views.size(), 4u);
  EXPECT_EQ(bars.size(), 4u);

  ASSERT_TRUE(followLink(3, "/app-home/third.html"));

  ASSERT_TRUE(stepBack(3, [&] { harness->stack().requestBack(); }, "/app-home/"));  // one page
  EXPECT_EQ(harness->stack().size(), 4u);
  for (std::size_t expected : {3u, 2u, 1u, 1u}) {  // then one screen at a time, down to the last
    harness->stack().requestBack();
    ASSERT_TRUE(settlesAt(expected));
    EXPECT_TRUE(harness->top().get_mapped());
  }
}

TEST_F(BottomBar, BackButtonWithoutHistoryNeverClosesTheScreen) {
  start();
  ASSERT_TRUE(waitShows(0, "/app-home/"));
  harness->press("home-button");
  ASSERT_TRUE(waitShows(1, "/app-home/"));
  harness->press("back-button");
  EXPECT_TRUE(settlesAt(2));
  EXPECT_TRUE(shows(harness->top(), "/app-home/"));
}

TEST_F(BottomBar, ButtonsStepBackForwardAndReloadTheProgressBarRunsTenthToFull) {
  start();
  ASSERT_TRUE(waitShows(0, "/app-home/"));
  ASSERT_TRUE(followLink(0, "/app-home/second.html"));

  ASSERT_TRUE(stepBack(0, [&] { harness->press("back-button"); }, "/app-home/"));
  ASSERT_TRUE(step(0, [&] { harness->press("forward-button"); }, "/app-home/second.html"));

  // The screen's progress after each event of the reload.
  std::vector<double> values;
  recording->afterEvent = [&] { values.push_back(harness->top().progress()); };
  const std::size_t loads = server.beacons("/app-home/second.html");
  ASSERT_TRUE(step(0, [&] { harness->press("reload-button"); }, "/app-home/second.html"));
  EXPECT_TRUE(server.waitForBeacon("/app-home/second.html", loads)) << "a reload goes to the site again";
  recording->afterEvent = nullptr;
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.front(), 0.1);
  EXPECT_EQ(values.back(), 1.0);
}

using test::near;
using test::Screenshot;

TEST_F(Rendering, TopBarIsRedAcrossTheTopAndTheProgressBarSitsRightUnderIt) {
  // A page that never finishes keeps the bar up for the screenshot.
  start("/never/");
  ASSERT_TRUE(test::runUntil([&] { return harness->top().progress() >= 0.1 && harness->top().get_mapped(); }));

  int x0 = 0, y0 = 0;
  Gtk::Widget& topBar = harness->redBar();
  ASSERT_TRUE(test::runUntil([&] { return topBar.get_width() > 0; }));
  graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0), inWindow;
  ASSERT_TRUE(gtk_widget_compute_point(topBar.gobj(), GTK_WIDGET(harness->app->window()->gobj()), &origin, &inWindow));
  x0 = static_cast<int>(inWindow.x);
  y0 = static_cast<int>(inWindow.y);
  const int barWidth = topBar.get_width();
  const int barHeight = topBar.get_height();

  const std::array<int, 3> red{0xCF, 0x20, 0x17};
  // The window sits at the screen's corner under Xvfb, with no window manager to move it; the
  // first frames may take a moment to reach the screen on a slow build.
  Screenshot shot;
  for (int attempt = 0; attempt < 20; ++attempt) {
    shot = Screenshot::take();
    if (shot.width > 0 && near(shot.at(x0 + barWidth / 2, y0 + 1), red)) break;
    test::runUntil([] { return false; }, 300ms);
  }
  ASSERT_GT(shot.width, 0) << "no screenshot";
  // As the window's title bar, the bar takes the window's top corners, which GNOME's windows have
  // rounded (by 8 pixels in GTK's own theme, a few more in others): the top row is red from where
  // each rounding ends. The screen's own bar has square corners.
  Gtk::Window& window = *harness->app->window();
  const bool roundedCorners = window.get_titlebar() == &topBar && !window.is_maximized();
  constexpr int kLargestRounding = 16;
  int lead = 0, trail = 0;
  while (lead < barWidth / 2 && !near(shot.at(x0 + lead, y0 + 1), red)) ++lead;
  while (trail < barWidth / 2 && !near(shot.at(x0 + barWidth - 1 - trail, y0 + 1), red)) ++trail;
  EXPECT_LE(lead, roundedCorners ? kLargestRounding : 0) << "the top left corner";
  EXPECT_LE(trail, roundedCorners ? kLargestRounding : 0) << "the top right corner";
  for (int x = x0 + lead; x < x0 + barWidth - trail; x += 7) {
    EXPECT_TRUE(near(shot.at(x, y0 + 1), red)) << "top bar at x=" << x;
  }
  EXPECT_TRUE(near(shot.at(x0 + barWidth - 1, y0 + barHeight - 1), red));

  // Directly under the bar: the progress bar, filled from the start in the primary blue, its
  // trough a lighter blue.
  const int progressY = y0 + barHeight + 1;
  EXPECT_TRUE(near(shot.at(x0 + 2, progressY), {0x21, 0x96, 0xF3}, 10)) << "filled part";
  EXPECT_TRUE(near(shot.at(x0 + barWidth - 3, progressY), {0xBB, 0xDE, 0xFB}, 10)) << "trough";
}

// Whatever way the page is drawn on this display (composited or not), its text reaches the screen.
TEST_F(Rendering, TheLoadedPageShowsBetweenTheBars) {
  start();
  ASSERT_TRUE(waitShows(0, "/app-home/"));
  WebKitWebView* view = webViewOf(harness->top());
  ASSERT_NE(view, nullptr);
  graphene_rect_t bounds;
  ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(view), GTK_WIDGET(harness->app->window()->gobj()), &bounds));

  // The heading's dark text on the white page; a page not drawn leaves the area one colour.
  auto darkPixels = [&](const Screenshot& shot) {
    int dark = 0;
    for (int y = static_cast<int>(bounds.origin.y); y < bounds.origin.y + bounds.size.height; y += 2) {
      for (int x = static_cast<int>(bounds.origin.x); x < bounds.origin.x + bounds.size.width; x += 2) {
        if (near(shot.at(x, y), {0x22, 0x25, 0x2A}, 40)) ++dark;
      }
    }
    return dark;
  };
  int dark = 0;
  for (int attempt = 0; attempt < 20 && dark < 50; ++attempt) {
    test::runUntil([] { return false; }, 300ms);
    dark = darkPixels(Screenshot::take());
  }
  EXPECT_GE(dark, 50) << "the page's text is not on the screen";
}

}  // namespace
}  // namespace tessaline

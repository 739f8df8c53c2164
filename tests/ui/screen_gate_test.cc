// The browser screen's state, redraw rule and connectivity gate, driven through scripted fakes
// of the connectivity query and the web view.

#include "fakes.h"
#include "main_loop.h"
#include "web_view_screen.h"
#include "widget_tree.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/button.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/window.h>

#include <optional>

namespace tessaline {
namespace {

using test::drainEvents;
using test::findByName;
using test::shownWithin;

constexpr const char* kHome = "https://site.example/app-home/";

// What the content area shows, as the user sees it.
enum class Content { webView, offlinePanel, both, nothing };

class ScreenFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::initGtk(); }

  void SetUp() override {
    screen = std::make_unique<WebViewScreen>(ScreenContext{connectivity, webViews, kHome, [this] { ++homeOpened; }, [this] { ++backRequests; }});
    window.set_child(*screen);
    window.present();
  }
  void TearDown() override {
    window.unset_child();
    screen.reset();
    drainEvents();
  }

  Content content() {
    Gtk::Widget* panel = findByName(*screen, "offline-panel");
    Gtk::Widget* page = findByName(*screen, "fake-web-view");
    const bool panelShown = panel && shownWithin(*panel, *screen);
    const bool pageShown = page && shownWithin(*page, *screen);
    if (panelShown && pageShown) return Content::both;
    if (panelShown) return Content::offlinePanel;
    if (pageShown) return Content::webView;
    return Content::nothing;
  }
  test::FakeWebView* liveWebView() { return webViews.live.empty() ? nullptr : webViews.live.back(); }
  Gtk::ProgressBar& progressBar() { return *dynamic_cast<Gtk::ProgressBar*>(findByName(*screen, "load-progress")); }
  void answer(std::optional<ConnectivityKind> kind) {
    connectivity.answer(kind);
    drainEvents();
  }
  void pressRetry() {
    auto* panel = findByName(*screen, "offline-panel");
    ASSERT_NE(panel, nullptr);
    auto buttons = test::findByType(*panel, GTK_TYPE_BUTTON);
    ASSERT_EQ(buttons.size(), 1u);
    test::click(*buttons[0]);
  }

  test::ScriptedConnectivityQuery connectivity;
  test::FakeWebViewFactory webViews;
  Gtk::Window window;
  std::unique_ptr<WebViewScreen> screen;
  int homeOpened = 0;
  int backRequests = 0;
};

using ConnectivityGate = ScreenFixture;
using ScreenLayout = ScreenFixture;

TEST_F(ConnectivityGate, FirstDrawShowsTheWebViewBeforeAnyAnswer) {
  EXPECT_EQ(connectivity.asked(), 1u) << "the screen checks connectivity when it is created";
  EXPECT_EQ(content(), Content::webView);
  ASSERT_NE(liveWebView(), nullptr);
  EXPECT_EQ(liveWebView()->url, kHome);
  EXPECT_TRUE(screen->isConnected());
  EXPECT_EQ(screen->progress(), 0.0);
}

struct GateCase {
  const char* name;
  bool offlineBefore;
  std::optional<ConnectivityKind> answer;  // empty: the query failed
  Content shown;
  bool newWebView;  // a different web view from the one before the answer
  bool redraw;
};

class GateTable : public ScreenFixture, public ::testing::WithParamInterface<GateCase> {};

TEST_P(GateTable, AnswerDecidesTheContent) {
  const GateCase& c = GetParam();
  if (c.offlineBefore) {
    answer(ConnectivityKind::none);
    ASSERT_EQ(content(), Content::offlinePanel);
    pressRetry();
  }
  ASSERT_EQ(connectivity.pending(), 1u);
  test::FakeWebView* before = liveWebView();
  const int createdBefore = webViews.created;
  const unsigned redrawsBefore = screen->redrawCount();

  answer(c.answer);

  EXPECT_EQ(content(), c.shown);
  EXPECT_EQ(screen->redrawCount() - redrawsBefore, c.redraw ? 1u : 0u);
  if (c.shown == Content::webView) {
    ASSERT_NE(liveWebView(), nullptr);
    EXPECT_EQ(webViews.created - createdBefore, c.newWebView ? 1 : 0);
    if (!c.newWebView) {
      EXPECT_EQ(liveWebView(), before) << "the same web view lives on";
    }
    EXPECT_EQ(liveWebView()->url, kHome);
  } else {
    EXPECT_TRUE(webViews.live.empty()) << "going offline destroys the web view with its page";
  }
  EXPECT_EQ(screen->progress(), 0.0) << "the gate never touches progress";
}

// Any answer other than none counts as connected: a desktop's usual link is a cable, and a user
// whose cable comes back must get the page back.
INSTANTIATE_TEST_SUITE_P(
    Answers, GateTable,
    ::testing::Values(
        GateCase{"ConnectedNone", false, ConnectivityKind::none, Content::offlinePanel, false, true},
        GateCase{"ConnectedWifi", false, ConnectivityKind::wifi, Content::webView, false, true},
        GateCase{"ConnectedMobile", false, ConnectivityKind::mobile, Content::webView, false, true},
        GateCase{"ConnectedEthernet", false, ConnectivityKind::ethernet, Content::webView, false, true},
        GateCase{"ConnectedVpn", false, ConnectivityKind::vpn, Content::webView, false, true},
        GateCase{"ConnectedBluetooth", false, ConnectivityKind::bluetooth, Content::webView, false, true},
        GateCase{"ConnectedOther", false, ConnectivityKind::other, Content::webView, false, true},
        GateCase{"ConnectedFailed", false, std::nullopt, Content::webView, false, false},
        GateCase{"OfflineNone", true, ConnectivityKind::none, Content::offlinePanel, false, true},
        GateCase{"OfflineWifi", true, ConnectivityKind::wifi, Content::webView, true, true},
        GateCase{"OfflineMobile", true, ConnectivityKind::mobile, Content::webView, true, true},
        GateCase{"OfflineEthernet", true, ConnectivityKind::ethernet, Content::webView, true, true},
        GateCase{"OfflineVpn", true, ConnectivityKind::vpn, Content::webView, true, true},
        GateCase{"OfflineBluetooth", true, ConnectivityKind::bluetooth, Content::webView, true, true},
        GateCase{"OfflineOther", true, ConnectivityKind::other, Content::webView, true, true},
        GateCase{"OfflineFailed", true, std::nullopt, Content::offlinePanel, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectivityGate, OfflinePanelShowsTheFrenchTextsAndOneRaisedButton) {
  answer(ConnectivityKind::none);
  auto* panel = findByName(*screen, "offline-panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(test::visibleLabels(*panel), (std::vector<std::string>{"Pas de connexion", "Réessayer"}));
  EXPECT_EQ(panel->get_halign(), Gtk::Align::CENTER);
  EXPECT_EQ(panel->get_valign(), Gtk::Align::CENTER);
  auto buttons = test::findByType(*panel, GTK_TYPE_BUTTON);
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_FALSE(buttons[0]->has_css_class("flat")) << "the retry button is a raised one";
  EXPECT_TRUE(buttons[0]->get_sensitive());

  // The gap between the text and the button is 10 units.
  graphene_rect_t text, button;
  auto labels = test::findByType(*panel, GTK_TYPE_LABEL);
  ASSERT_TRUE(test::runUntil([&] {
    return gtk_widget_compute_bounds(labels[0]->gobj(), panel->gobj(), &text) &&
           gtk_widget_compute_bounds(buttons[0]->gobj(), panel->gobj(), &button) && button.size.height > 0;
  }));
  EXPECT_FLOAT_EQ(button.origin.y - (text.origin.y + text.size.height), 10.0f);
}

TEST_F(ConnectivityGate, RetryAsksAgainAndEachAnswerIsAppliedInArrivalOrder) {
  answer(ConnectivityKind::none);
  for (int i = 0; i < 200; ++i) pressRetry();
  ASSERT_EQ(connectivity.pending(), 200u);

  // Answers come back out of order: the latest to arrive wins, whatever order the calls went in.
  connectivity.answer(ConnectivityKind::wifi, 150);
  connectivity.answer(ConnectivityKind::none, 3);
  drainEvents();
  EXPECT_EQ(content(), Content::offlinePanel);
  connectivity.answer(ConnectivityKind::ethernet, 100);
  drainEvents();
  EXPECT_EQ(content(), Content::webView);
  const int created = webViews.created;
  while (connectivity.pending() > 0) connectivity.answer(ConnectivityKind::wifi, connectivity.pending() - 1);
  drainEvents();
  EXPECT_EQ(content(), Content::webView);
  EXPECT_EQ(webViews.created, created) << "staying connected keeps the web view";
}

TEST_F(ConnectivityGate, OfflineThenOnlineBeforeTheRedrawStillStartsAFreshWebView) {
  test::FakeWebView* first = liveWebView();
  first->events.loadStarted(std::nullopt);
  pressRetry();  // a second pending query beside the one made at creation
  connectivity.answer(ConnectivityKind::none);
  connectivity.answer(ConnectivityKind::wifi);
  drainEvents();
  EXPECT_EQ(content(), Content::webView);
  EXPECT_EQ(webViews.created, 2) << "the page that was lost with the network is not kept";
}

TEST_F(ConnectivityGate, AnswersAfterTheScreenIsGoneAreDropped) {
  test::FakeWebView* page = liveWebView();
  page->events.loadStarted(std::nullopt);
  window.unset_child();
  screen.reset();
  EXPECT_EQ(connectivity.cancelledPending(), 1u) << "leaving the stack cancels the pending query";
  connectivity.honourCancellation = false;  // even a back end that answers anyway is safe
  connectivity.answer(ConnectivityKind::none);
  drainEvents();
  SUCCEED();
}

TEST_F(ScreenLayout, SlotsStackFromTopToBottomAndTheContentFillsTheRest) {
  std::vector<std::string> names;
  for (Gtk::Widget* child = screen->get_first_child(); child; child = child->get_next_sibling()) {
    names.push_back(child->get_name());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"top-bar", "load-progress", "content-area", "bottom-bar"}));
  EXPECT_TRUE(findByName(*screen, "content-area")->get_vexpand());
}

TEST_F(ScreenLayout, ProgressBarFollowsEveryLoadEvent) {
  test::FakeWebView* page = liveWebView();
  struct Step {
    const char* event;
    int percent;
    double progress;
    bool barShown;
  };
  const Step steps[] = {
      {"first draw", -1, 0.0, true},    {"started", -1, 0.1, true},  {"progress", 45, 0.45, true},
      {"progress", 100, 1.0, false},    {"finished", -1, 1.0, false}, {"progress", 30, 0.3, true},
      {"finished", -1, 1.0, false},     {"started", -1, 0.1, true},
  };
  for (const Step& step : steps) {
    const std::string what = step.event;
    if (what == "started") page->events.loadStarted(std::string(kHome));
    if (what == "progress") page->events.progressChanged(step.percent);
    if (what == "finished") page->events.loadFinished(std::nullopt);
    drainEvents();
    SCOPED_TRACE(what + " " + std::to_string(step.percent));
    EXPECT_EQ(screen->progress(), step.progress);
    EXPECT_EQ(progressBar().get_visible(), step.barShown);
    if (step.barShown) {
      EXPECT_DOUBLE_EQ(progressBar().get_fraction(), step.progress);
    }
    EXPECT_EQ(liveWebView(), page) << "showing or hiding the bar keeps the web view";
  }
  EXPECT_EQ(webViews.created, 1);
}

TEST_F(ScreenLayout, EachStateUpdateMakesOneRedrawAndBurstsAreCoalesced) {
  test::FakeWebView* page = liveWebView();
  const unsigned before = screen->redrawCount();
  page->events.loadStarted(std::nullopt);
  drainEvents();
  EXPECT_EQ(screen->redrawCount() - before, 1u);
  for (int i = 0; i < 1000; ++i) page->events.progressChanged(i % 100);
  drainEvents();
  EXPECT_EQ(screen->redrawCount() - before, 2u) << "a burst between two frames redraws once";
  EXPECT_EQ(webViews.created, 1);
}

TEST_F(ScreenLayout, ProgressBarStaysAboveTheOfflinePanelAtItsLastValue) {
  liveWebView()->events.loadStarted(std::nullopt);
  answer(ConnectivityKind::none);
  EXPECT_EQ(content(), Content::offlinePanel);
  EXPECT_TRUE(progressBar().get_visible());
  EXPECT_DOUBLE_EQ(progressBar().get_fraction(), 0.1);
}

TEST_F(ScreenLayout, ControllerOfTheLatestWebViewIsKeptAndDeadOnesAnswerCannotGoBack) {
  // Back with history: the page goes back and the screen stays.
  liveWebView()->controller->history = true;
  std::optional<bool> granted;
  screen->backRequested([&](bool grant) { granted = grant; });
  ASSERT_TRUE(test::runUntil([&] { return granted.has_value(); }));
  EXPECT_FALSE(*granted);
  EXPECT_EQ(liveWebView()->controller->backs, 1);

  // Offline: the controller died with its web view; the screen may close, nothing is touched.
  answer(ConnectivityKind::none);
  granted.reset();
  screen->backRequested([&](bool grant) { granted = grant; });
  ASSERT_TRUE(test::runUntil([&] { return granted.has_value(); }));
  EXPECT_TRUE(*granted);
}

}  // namespace
}  // namespace tessaline

// The browser screen's state, redraw rule and connectivity gate, driven through scripted fakes
// of the connectivity query and the web view.

#include "download_list.h"
#include "fakes.h"
#include "resources.h"
#include "main_loop.h"
#include "web_view_screen.h"
#include "widget_tree.h"
#include "xdotool.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/label.h>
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
  static void SetUpTestSuite() {
    test::initGtk();
    installStyleSheet();
  }

  void SetUp() override {
    ScreenContext context{connectivity, webViews, kHome, [this] { ++homeOpened; }, [this] { ++backRequests; },
                          &networkChanges};
    context.downloads = downloads;
    screen = std::make_unique<WebViewScreen>(context);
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
  test::FakeConnectivityWatch networkChanges;
  std::shared_ptr<DownloadList> downloads = std::make_shared<DownloadList>();
  Gtk::Window window;
  std::unique_ptr<WebViewScreen> screen;
  int homeOpened = 0;
  int backRequests = 0;
};

using ConnectivityGate = ScreenFixture;
using NetworkReturn = ScreenFixture;
using Bars = ScreenFixture;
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
  // A load under way, so that touching the progress would show.
  liveWebView()->events.loadStarted(std::nullopt);
  liveWebView()->events.progressChanged(45);
  drainEvents();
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
  EXPECT_EQ(screen->progress(), 0.45) << "the gate never touches progress";
  EXPECT_TRUE(progressBar().get_visible());
  EXPECT_DOUBLE_EQ(progressBar().get_fraction(), 0.45);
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
  // The page finds no network: a second pending query beside the one made at creation.
  first->events.loadFailedForNetwork(kHome);
  ASSERT_EQ(connectivity.pending(), 2u);
  connectivity.answer(ConnectivityKind::none);
  connectivity.answer(ConnectivityKind::wifi);
  drainEvents();
  EXPECT_EQ(content(), Content::webView);
  EXPECT_EQ(webViews.created, 2) << "the page that was lost with the network is not kept";
}

TEST_F(ConnectivityGate, AnswersAfterTheScreenIsGoneAreDropped) {
  answer(ConnectivityKind::none);
  pressRetry();
  ASSERT_EQ(connectivity.pending(), 1u);
  window.unset_child();
  screen.reset();
  EXPECT_EQ(connectivity.cancelledPending(), 1u) << "leaving the stack cancels the pending query";
  EXPECT_TRUE(webViews.live.empty());
  // Even a back end that answers anyway reaches nothing: a connected answer that got through to
  // the screen's state would make it start a web view again.
  connectivity.honourCancellation = false;
  connectivity.answer(ConnectivityKind::wifi);
  drainEvents();
  EXPECT_EQ(connectivity.pending(), 0u) << "the answer was given";
  EXPECT_EQ(webViews.created, 1);
  EXPECT_TRUE(webViews.live.empty());
}

TEST_F(ConnectivityGate, AReportWhileTheScreenTakesItsWebViewOutLeavesNoRedrawBehind) {
  // The web view reports once more while it is taken out of a screen that is still on show, as a
  // page may when it is unmapped.
  // A box holds the screen, so that the screen can go while still on show.
  window.unset_child();
  Gtk::Box holder;
  window.set_child(holder);
  holder.append(*screen);
  test::FakeWebView* page = liveWebView();
  ASSERT_TRUE(test::runUntil([&] { return page->widget().get_mapped(); }));
  int reports = 0;
  page->widget().signal_unmap().connect([&reports, events = page->events] {
    ++reports;
    events.progressChanged(50);
  });
  screen.reset();
  EXPECT_EQ(reports, 1);
  // A redraw left behind would run on the freed state (AddressSanitizer reports it) and start a
  // web view again.
  drainEvents();
  EXPECT_EQ(webViews.created, 1);
  EXPECT_TRUE(webViews.live.empty());
  window.unset_child();
}

TEST_F(NetworkReturn, OnlyAnOfflineScreenListensAndItComesBackWithoutAPress) {
  test::FakeWebView* page = liveWebView();
  const int created = webViews.created;
  answer(ConnectivityKind::wifi);
  EXPECT_EQ(networkChanges.subscribers(), 0u) << "a screen that shows its page does not listen";

  answer(std::nullopt);
  // The page finds no network, and the check says so.
  page->events.loadFailedForNetwork(kHome);
  answer(ConnectivityKind::none);
  ASSERT_EQ(content(), Content::offlinePanel);
  EXPECT_EQ(networkChanges.subscribers(), 1u);
  networkChanges.announce();
  EXPECT_EQ(connectivity.pending(), 1u) << "a change runs the same check as the retry button";
  answer(ConnectivityKind::ethernet);
  EXPECT_EQ(content(), Content::webView);
  // Counted, not compared by address: the new view may take the freed one's place in memory.
  EXPECT_EQ(webViews.created, created + 1) << "the page lost with the network comes back in a fresh web view";
  EXPECT_EQ(networkChanges.subscribers(), 0u);
  networkChanges.announce();
  EXPECT_EQ(connectivity.pending(), 0u);
}

TEST_F(NetworkReturn, ABurstOfChangesCostsOneCheckInFlightAndOneAfterItAndTheLatestAnswerDecides) {
  struct Row {
    const char* what;
    ConnectivityKind inFlight, queued;
    Content shown;
  };
  const Row rows[] = {
      {"comes back", ConnectivityKind::none, ConnectivityKind::wifi, Content::webView},
      {"came back and went again", ConnectivityKind::wifi, ConnectivityKind::none, Content::offlinePanel},
      {"stays away", ConnectivityKind::none, ConnectivityKind::none, Content::offlinePanel},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (connectivity.pending() > 0) answer(ConnectivityKind::none);
    if (content() != Content::offlinePanel) {
      liveWebView()->events.loadFailedForNetwork(kHome);
      answer(ConnectivityKind::none);
    }
    ASSERT_EQ(content(), Content::offlinePanel);
    ASSERT_EQ(connectivity.pending(), 0u);
    const std::size_t asked = connectivity.asked();
    for (int i = 0; i < 100; ++i) networkChanges.announce();
    EXPECT_EQ(connectivity.pending(), 1u);
    answer(row.inFlight);
    EXPECT_EQ(connectivity.pending(), 1u) << "the changes after the first make one more check";
    answer(row.queued);
    EXPECT_EQ(connectivity.pending(), 0u);
    EXPECT_EQ(content(), row.shown);
    EXPECT_EQ(connectivity.asked() - asked, 2u);
  }
}

TEST_F(NetworkReturn, RetryPressesAndChangesTogetherStillLetTheLatestAnswerDecide) {
  answer(ConnectivityKind::none);
  networkChanges.announce();  // in flight: index 0
  pressRetry();               // index 1
  networkChanges.announce();  // queued behind index 0
  ASSERT_EQ(connectivity.pending(), 2u);
  connectivity.answer(ConnectivityKind::wifi, 1);
  drainEvents();
  EXPECT_EQ(content(), Content::webView);
  connectivity.answer(ConnectivityKind::none, 0);  // the change's check, then its follow-up
  drainEvents();
  EXPECT_EQ(content(), Content::offlinePanel);
  ASSERT_EQ(connectivity.pending(), 1u);
  answer(ConnectivityKind::mobile);
  EXPECT_EQ(content(), Content::webView);
}

TEST_F(NetworkReturn, AFailedLoadForWantOfNetworkChecksOnceAndOnlyNoneShowsThePanel) {
  struct Row {
    const char* what;
    std::optional<ConnectivityKind> answer;
    Content shown;
  };
  const Row rows[] = {
      {"none", ConnectivityKind::none, Content::offlinePanel},
      {"ethernet", ConnectivityKind::ethernet, Content::webView},
      {"other", ConnectivityKind::other, Content::webView},
      {"the check failed", std::nullopt, Content::webView},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (content() != Content::webView) {
      pressRetry();
      answer(ConnectivityKind::wifi);
    }
    while (connectivity.pending() > 0) answer(ConnectivityKind::wifi);
    test::FakeWebView* page = liveWebView();
    ASSERT_NE(page, nullptr);
    const std::size_t asked = connectivity.asked();
    page->events.loadFailedForNetwork("https://site.example/app-home/");
    page->events.loadFailedForNetwork("https://site.example/app-home/");
    drainEvents();
    EXPECT_EQ(connectivity.pending(), 1u) << "a second failure waits for the first one's check";
    answer(row.answer);
    if (connectivity.pending() > 0) answer(row.answer);
    EXPECT_EQ(connectivity.asked() - asked, 2u);
    EXPECT_EQ(content(), row.shown);
    if (row.shown == Content::webView) {
      EXPECT_EQ(liveWebView(), page) << "the error page stays";
    }
  }
}

TEST_F(NetworkReturn, ClosingAnOfflineScreenEndsItsSubscription) {
  answer(ConnectivityKind::none);
  ASSERT_EQ(networkChanges.subscribers(), 1u);
  window.unset_child();
  screen.reset();
  EXPECT_EQ(networkChanges.subscribers(), 0u);
  networkChanges.announce();
  drainEvents();
  EXPECT_EQ(connectivity.pending(), 0u);
}

TEST_F(ScreenLayout, SlotsStackFromTopToBottomAndTheContentFillsTheRest) {
  std::vector<std::string> names;
  for (Gtk::Widget* child = screen->get_first_child(); child; child = child->get_next_sibling()) {
    names.push_back(child->get_name());
  }
  // The permission and hand-off bars show only while they ask; the page area holds the content
  // with the page's dialogs over it.
  EXPECT_EQ(names,
            (std::vector<std::string>{"top-bar", "load-progress", "other-site-strip", "permission-bar", "hand-off-bar",
                                      "page-area", "download-strip", "find-bar", "bottom-bar"}));
  EXPECT_FALSE(findByName(*screen, "permission-bar")->get_visible());
  EXPECT_FALSE(findByName(*screen, "hand-off-bar")->get_visible());
  EXPECT_EQ(findByName(*screen, "content-area")->get_parent(), findByName(*screen, "page-area"));
  EXPECT_FALSE(findByName(*screen, "find-bar")->get_visible()) << "the find bar waits for Ctrl+F";
  EXPECT_TRUE(findByName(*screen, "content-area")->get_vexpand());
  EXPECT_TRUE(findByName(*screen, "page-area")->compute_expand(Gtk::Orientation::VERTICAL));
}

TEST_F(ScreenLayout, TheLinkTargetShowsWhileALinkIsHoveredAndGoesWithTheNextPage) {
  test::FakeWebView* page = liveWebView();
  ASSERT_NE(page, nullptr);
  auto* label = dynamic_cast<Gtk::Label*>(findByName(*screen, "link-target"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->get_parent(), findByName(*screen, "page-area")) << "over the page, between the bars";
  EXPECT_FALSE(label->get_visible());
  page->events.linkHovered("https://site.example/ateliers/");
  EXPECT_TRUE(label->get_visible());
  EXPECT_EQ(std::string(label->get_text()), "site.example/ateliers/");
  page->events.loadStarted(std::string("https://site.example/ateliers/"));
  EXPECT_FALSE(label->get_visible()) << "a new page has other links";
  page->events.linkHovered("https://other.net/");
  EXPECT_EQ(std::string(label->get_text()), "Autre site : other.net");
  page->events.linkHovered(std::nullopt);
  EXPECT_FALSE(label->get_visible());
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

TEST_F(ScreenLayout, AFullscreenPageSetsTheBarsAsideAndEachComesBackAsItNowWants) {
  test::FakeWebView* page = liveWebView();
  auto shown = [&](const char* name) { return findByName(*screen, name)->get_visible(); };
  const char* const aside[] = {"top-bar", "load-progress", "bottom-bar"};
  page->events.loadFinished(std::nullopt);
  drainEvents();
  ASSERT_FALSE(shown("load-progress"));

  page->events.fullscreenChanged(true);
  drainEvents();
  for (const char* bar : aside) EXPECT_FALSE(shown(bar)) << bar;
  EXPECT_EQ(content(), Content::webView);
  // A load that starts meanwhile wants the progress bar, which stays aside until the end.
  page->events.loadStarted(std::string(kHome));
  drainEvents();
  EXPECT_FALSE(shown("load-progress"));

  page->events.fullscreenChanged(false);
  drainEvents();
  for (const char* bar : aside) EXPECT_TRUE(shown(bar)) << bar << " comes back, the load being under way";

  // A load that ends meanwhile wants it gone, and it stays gone.
  page->events.fullscreenChanged(true);
  page->events.loadFinished(std::nullopt);
  drainEvents();
  page->events.fullscreenChanged(false);
  drainEvents();
  EXPECT_TRUE(shown("top-bar"));
  EXPECT_FALSE(shown("load-progress"));

  // A page dropped while fullscreen (the network went) says nothing more: the bars come back.
  page->events.fullscreenChanged(true);
  drainEvents();
  answer(ConnectivityKind::none);
  EXPECT_EQ(content(), Content::offlinePanel);
  EXPECT_TRUE(shown("top-bar"));
  EXPECT_TRUE(shown("bottom-bar"));
}

// A fullscreen page has no bars to say whose it is, so the notice over it does.
TEST_F(ScreenLayout, TheFullscreenNoticeNamesThePagesHostAndSaysWhenItIsNotTheSite) {
  test::FakeWebView* page = liveWebView();
  Gtk::Widget& notice = *findByName(*screen, "fullscreen-notice");
  auto& text = dynamic_cast<Gtk::Label&>(*findByName(notice, "fullscreen-notice-text"));
  struct Case {
    const char* what;
    std::optional<PageOrigin> origin;
    const char* says;
  };
  const Case cases[] = {
      {"the site", PageOrigin{"https", "site.example"}, "site.example est en plein écran · Échap pour quitter"},
      {"a subdomain of the site", PageOrigin{"https", "video.site.example"},
       "video.site.example est en plein écran · Échap pour quitter"},
      {"another site ending in the site's name", PageOrigin{"https", "site.example.evil"},
       "site.example.evil est en plein écran · Ce n’est pas site.example · Échap pour quitter"},
      {"a page whose origin is not known", std::nullopt,
       "Origine inconnue est en plein écran · Ce n’est pas site.example · Échap pour quitter"},
  };
  EXPECT_FALSE(notice.get_visible()) << "nothing to say before the page is fullscreen";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    page->events.addressChanged(PageAddress{"https://wherever.example/film", c.origin});
    page->events.fullscreenChanged(true);
    drainEvents();
    EXPECT_TRUE(shownWithin(notice, *screen));
    EXPECT_EQ(text.get_text(), c.says);
    page->events.fullscreenChanged(false);
    drainEvents();
    EXPECT_FALSE(notice.get_visible()) << "it goes with fullscreen";
  }
  // A page dropped while fullscreen (the network went) takes its notice with it.
  page->events.fullscreenChanged(true);
  drainEvents();
  answer(ConnectivityKind::none);
  EXPECT_FALSE(notice.get_visible());
}

// The download strip comes back from fullscreen only with a line to show: empty, its padding and
// border would stand above the bottom bar and screen readers would find an empty group.
TEST_F(ScreenLayout, TheDownloadStripComesBackFromFullscreenOnlyWithALineToShow) {
  test::FakeWebView* page = liveWebView();
  Gtk::Widget& strip = *findByName(*screen, "download-strip");
  auto throughFullscreen = [&](const std::function<void()>& meanwhile) {
    page->events.fullscreenChanged(true);
    drainEvents();
    meanwhile();
    drainEvents();
    EXPECT_FALSE(strip.get_visible()) << "the strip stays aside while the page is fullscreen";
    page->events.fullscreenChanged(false);
    drainEvents();
  };

  throughFullscreen([] {});
  EXPECT_FALSE(strip.get_visible()) << "no download yet";

  auto download = std::make_shared<Download>();
  download->setFileName("rapport.pdf");
  throughFullscreen([&] { downloads->add(download); });
  EXPECT_TRUE(strip.get_visible()) << "a download that started meanwhile";

  // A download that ends while the page is fullscreen is still there when the bars come back: its
  // line leaves by itself only once the user could see it, and the empty strip goes with it.
  throughFullscreen([&] { download->finish("rapport.pdf", "rapport.pdf"); });
  EXPECT_TRUE(strip.get_visible()) << "the finished download is shown to the user first";
  EXPECT_TRUE(test::runUntil([&] { return findByName(strip, "download-line") == nullptr; }, std::chrono::seconds(15)));
  EXPECT_TRUE(test::runUntil([&] { return !strip.get_visible(); })) << "its only line left";
}

graphene_rect_t boundsIn(Gtk::Widget& widget, Gtk::Widget& root) {
  graphene_rect_t bounds;
  EXPECT_TRUE(gtk_widget_compute_bounds(widget.gobj(), root.gobj(), &bounds));
  return bounds;
}

TEST_F(Bars, IconButtonsAreNamedForScreenReadersAndTooltipsAndTheirIconsExist) {
  struct Expected {
    const char* widget;
    const char* icon;
    const char* name;
  };
  const Expected buttons[] = {
      {"home-button", "go-home-symbolic", "Accueil"},
      {"back-button", "go-previous-symbolic", "Page précédente"},
      {"forward-button", "go-next-symbolic", "Page suivante"},
      {"reload-button", "view-refresh-symbolic", "Recharger"},
  };
  auto theme = Gtk::IconTheme::get_for_display(window.get_display());
  for (const Expected& e : buttons) {
    SCOPED_TRACE(e.widget);
    auto* button = dynamic_cast<Gtk::Button*>(findByName(*screen, e.widget));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->get_icon_name(), e.icon);
    EXPECT_TRUE(theme->has_icon(e.icon)) << "the icon theme on this machine lacks it";
    EXPECT_EQ(button->get_tooltip_text(), e.name);
    // GTK gives the accessible label to assistive technologies; there is no getter, so read
    // it back through the accessible's property the way GTK's own tests do.
    EXPECT_TRUE(gtk_test_accessible_has_property(GTK_ACCESSIBLE(button->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL));
    gtk_test_accessible_assert_property(GTK_ACCESSIBLE(button->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, e.name);
    EXPECT_TRUE(button->get_sensitive()) << "always enabled";
  }
  EXPECT_TRUE(findByName(*screen, "home-button")->has_css_class("flat"));
  for (const char* raised : {"back-button", "forward-button", "reload-button"}) {
    EXPECT_FALSE(findByName(*screen, raised)->has_css_class("flat")) << raised;
  }
}

TEST_F(Bars, PressesCallTheControllerOnceAndHomeOpensAScreen) {
  test::FakeController& page = *liveWebView()->controller;
  test::click(*findByName(*screen, "back-button"));
  test::click(*findByName(*screen, "forward-button"));
  test::click(*findByName(*screen, "reload-button"));
  test::click(*findByName(*screen, "reload-button"));
  test::click(*findByName(*screen, "home-button"));
  drainEvents();
  EXPECT_EQ(page.backs, 1);
  EXPECT_EQ(page.forwards, 1);
  EXPECT_EQ(page.reloads, 2);
  EXPECT_EQ(homeOpened, 1);
  EXPECT_EQ(backRequests, 0) << "the back button steps the page back, it never asks to close the screen";

  // Offline: the controller died with its web view; the buttons do nothing and break nothing.
  std::weak_ptr<test::FakeController> gone = liveWebView()->controller;
  answer(ConnectivityKind::none);
  EXPECT_TRUE(gone.expired());
  for (const char* button : {"back-button", "forward-button", "reload-button"}) {
    test::click(*findByName(*screen, button));
  }
  drainEvents();
  EXPECT_EQ(content(), Content::offlinePanel) << "no button brings a page back without the network";
  EXPECT_EQ(webViews.created, 1);
  EXPECT_EQ(backRequests, 0) << "nor does back close the screen";
  EXPECT_EQ(homeOpened, 1);
}

TEST_F(Bars, LogoShowsAtAThirdOfItsPixelsBesideAnEmptyWhiteTitleCentredInTheBar) {
  window.set_default_size(420, 820);
  Gtk::Widget& logo = *findByName(*screen, "logo");
  Gtk::Widget& bar = *findByName(*screen, "top-bar");
  ASSERT_TRUE(test::runUntil([&] { return logo.get_width() > 0; }));
  auto texture = Gdk::Texture::create_from_resource("/org/tessaline/Tessaline/images/Logo.png");
  EXPECT_EQ(logo.get_width(), texture->get_width() / 3);
  EXPECT_EQ(logo.get_height(), texture->get_height() / 3);

  auto* title = dynamic_cast<Gtk::Label*>(findByName(*screen, "title"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->get_text(), "");
  EXPECT_EQ(title->get_style_context()->get_color().to_string(), Gdk::RGBA("#ffffff").to_string());

  // The logo row is centred in the space after the home button.
  Gtk::Widget& home = *findByName(*screen, "home-button");
  const graphene_rect_t homeBox = boundsIn(home, bar);
  const graphene_rect_t logoBox = boundsIn(logo, bar);
  const float spaceStart = homeBox.origin.x + homeBox.size.width;
  const float rowCentre = logoBox.origin.x + (logoBox.size.width + 10 + boundsIn(*title, bar).size.width) / 2;
  EXPECT_NEAR(rowCentre, spaceStart + (bar.get_width() - spaceStart) / 2, 1.0);
  // The title comes 10 units after the logo.
  EXPECT_NEAR(boundsIn(*title, bar).origin.x - (logoBox.origin.x + logoBox.size.width), 10.0, 0.5);
}

TEST_F(Bars, BottomButtonsFormACentredRowAndStackWhenTheWindowIsTooNarrow) {
  Gtk::Widget& back = *findByName(*screen, "back-button");
  Gtk::Widget& forward = *findByName(*screen, "forward-button");
  Gtk::Widget& reload = *findByName(*screen, "reload-button");
  Gtk::Widget& row = *findByName(*screen, "navigation-buttons");
  ASSERT_TRUE(test::runUntil([&] { return row.get_width() > 0 && back.get_width() > 0; }));

  graphene_rect_t b = boundsIn(back, row), f = boundsIn(forward, row), r = boundsIn(reload, row);
  EXPECT_EQ(b.origin.y, f.origin.y);
  EXPECT_EQ(f.origin.y, r.origin.y);
  EXPECT_FLOAT_EQ(f.origin.x - (b.origin.x + b.size.width), 8.0f);
  EXPECT_FLOAT_EQ(r.origin.x - (f.origin.x + f.size.width), 8.0f);
  EXPECT_NEAR(b.origin.x, row.get_width() - (r.origin.x + r.size.width), 1.0) << "centred";

  // Squeeze the bar below the row's width (the window itself would not go that narrow, since
  // the page has its own minimum): the buttons stack at the start edge, touching.
  row.set_size_request(-1, -1);
  gtk_widget_size_allocate(row.gobj(), &(const GtkAllocation&)GtkAllocation{0, 0, 60, 200}, -1);
  b = boundsIn(back, row);
  f = boundsIn(forward, row);
  r = boundsIn(reload, row);
  EXPECT_EQ(b.origin.x, 0.0f);
  EXPECT_EQ(f.origin.x, 0.0f);
  EXPECT_EQ(r.origin.x, 0.0f);
  EXPECT_FLOAT_EQ(f.origin.y, b.origin.y + b.size.height);
  EXPECT_FLOAT_EQ(r.origin.y, f.origin.y + f.size.height);
}

// The program's downloads as every screen's strip shows them: a screen on top of the stack and
// one underneath it, out of sight, share one list. The user's clicks and pointer go through the
// X server, on a display of the suite's own.
class DownloadStrips : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::initGtk();
    installStyleSheet();
  }
  void SetUp() override {
    ScreenContext context{connectivity, webViews, kHome, [] {}, [] {}, &networkChanges};
    context.downloads = downloads;
    shown = std::make_unique<WebViewScreen>(context);
    underneath = std::make_unique<WebViewScreen>(context);
    window.set_child(*shown);
    window.present();
    ASSERT_TRUE(test::runUntil([&] { return window.get_mapped(); }));
  }
  void TearDown() override {
    window.unset_child();
    shown.reset();
    underneath.reset();
    drainEvents();
  }

  static std::shared_ptr<Download> download(const std::string& name) {
    auto made = std::make_shared<Download>();
    made->setCancel([] {});
    made->setFileName(name);
    return made;
  }
  // The titles of the lines the screen's strip shows.
  static std::vector<std::string> lines(WebViewScreen& screen) {
    std::vector<std::string> titles;
    for (Gtk::Widget* title : test::findAllByName(screen, "download-title")) {
      if (shownWithin(*title, screen)) titles.push_back(dynamic_cast<Gtk::Label*>(title)->get_text());
    }
    return titles;
  }
  bool bothShow(const std::vector<std::string>& titles) { return lines(*shown) == titles && lines(*underneath) == titles; }

  test::ScriptedConnectivityQuery connectivity;
  test::FakeWebViewFactory webViews;
  test::FakeConnectivityWatch networkChanges;
  std::shared_ptr<DownloadList> downloads = std::make_shared<DownloadList>();
  Gtk::Window window;
  std::unique_ptr<WebViewScreen> shown;
  std::unique_ptr<WebViewScreen> underneath;
};

TEST_F(DownloadStrips, EveryScreenShowsTheProgramsDownloadsAndOneDismissedLeavesThemAll) {
  auto broken = download("rapport.pdf");
  downloads->add(broken);
  EXPECT_TRUE(bothShow({"rapport.pdf"}));
  broken->fail(Download::State::failed, "Le téléchargement a été interrompu.");
  EXPECT_TRUE(bothShow({"Échec du téléchargement de rapport.pdf"}));

  ASSERT_TRUE(test::clickOnScreen(*findByName(*shown, "download-dismiss")));
  EXPECT_TRUE(test::runUntil([&] { return downloads->downloads().empty(); }));
  EXPECT_TRUE(bothShow({}));
  EXPECT_FALSE(findByName(*shown, "download-strip")->get_visible());
  EXPECT_FALSE(findByName(*underneath, "download-strip")->get_visible());
}

// A finished line leaves by itself a few seconds after, from the strip the user sees: a strip out
// of sight lets it stay, and so does the one on screen while the pointer is on it.
TEST_F(DownloadStrips, AFinishedLineLeavesOnlyFromTheStripOnScreenAndNotWhileThePointerIsOnIt) {
  auto saved = download("verger.pdf");
  downloads->add(saved);
  saved->finish("/nonexistent/verger.pdf", "verger.pdf");
  ASSERT_TRUE(bothShow({"verger.pdf téléchargé"}));
  Gtk::Widget& line = *findByName(*shown, "download-line");
  ASSERT_TRUE(test::pointerOnto(line, line.get_width() / 2.0, line.get_height() / 2.0));
  test::runUntil([] { return false; }, std::chrono::seconds(8));
  EXPECT_TRUE(bothShow({"verger.pdf téléchargé"})) << "it left while the pointer was on it";

  ASSERT_TRUE(test::pointerOnto(*findByName(*shown, "top-bar"), 5, 5));
  EXPECT_TRUE(test::runUntil([&] { return downloads->downloads().empty(); }, std::chrono::seconds(15)));
  EXPECT_TRUE(bothShow({}));
}

}  // namespace
}  // namespace tessaline

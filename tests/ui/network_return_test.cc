// Offline screens that come back by themselves, against python-dbusmock's NetworkManager on a
// private bus that stands in for the system bus, with the real connectivity query and watch.

#include "fakes.h"
#include "fixture_server.h"
#include "main_loop.h"
#include "network_manager_connectivity_query.h"
#include "network_manager_connectivity_watch.h"
#include "private_bus.h"
#include "web_view_screen.h"
#include "webkit_web_view_factory.h"
#include "widget_tree.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <chrono>
#include <memory>
#include <vector>

namespace tessaline {
namespace {

using namespace std::chrono_literals;
using test::drainEvents;
using test::runUntil;

constexpr std::uint32_t kDisconnected = 20;
constexpr std::uint32_t kConnectedGlobal = 70;

// Passes queries through to the real one, counting them.
class CountingQuery final : public ConnectivityQuery {
 public:
  explicit CountingQuery(ConnectivityQuery& real) : real_(real) {}
  void query(const Glib::RefPtr<Gio::Cancellable>& cancellable, Done done) override {
    ++asked;
    ++inFlight;
    real_.query(cancellable, [this, done = std::move(done)](std::optional<ConnectivityKind> kind) {
      --inFlight;
      done(kind);
    });
  }
  int asked = 0;
  int inFlight = 0;  // a cancelled query stays counted: it never answers

 private:
  ConnectivityQuery& real_;
};

// A subscriber of the test's own: every subscriber hears each change in the same turn, so once
// this one has heard a change, the screens have too.
struct Ear {
  explicit Ear(ConnectivityWatch& watch) : subscription(watch.subscribe([this] { ++heard; })) {}
  int heard = 0;
  std::unique_ptr<ConnectivityWatch::Subscription> subscription;
};

struct OpenScreen {
  explicit OpenScreen(ConnectivityQuery& real) : query(real) {}
  CountingQuery query;
  Gtk::Window window;
  std::unique_ptr<WebViewScreen> screen;
};

class NetworkOnTheBus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::initGtk(); }

  void SetUp() override {
    bus = &test::processSystemBus();
    freshNetworkManager();
  }
  void TearDown() override {
    while (!screens.empty()) close(*screens.back());
    drainEvents();
    bus->stopNetworkManager();
  }

  void freshNetworkManager() {
    bus->stopNetworkManager();
    bus->startNetworkManager();
    bus->setPrimaryConnectionType("802-3-ethernet");
  }

  virtual WebViewFactory& webViewFactory() { return fakeWebViews; }
  virtual std::string homeUrl() { return "https://site.example/app-home/"; }

  OpenScreen& open() {
    auto made = std::make_unique<OpenScreen>(realQuery);
    made->screen = std::make_unique<WebViewScreen>(
        ScreenContext{made->query, webViewFactory(), homeUrl(), [] {}, [] {}, &watch});
    made->window.set_default_size(420, 820);
    made->window.set_child(*made->screen);
    made->window.present();
    screens.push_back(std::move(made));
    return *screens.back();
  }
  void close(OpenScreen& open) {
    open.window.unset_child();
    open.screen.reset();
    open.window.destroy();
    for (auto i = screens.begin(); i != screens.end(); ++i) {
      if (i->get() == &open) {
        screens.erase(i);
        break;
      }
    }
  }

  // The screen shows the offline panel and has heard that the watch listens for it: its check at
  // creation and the one when the watch began listening have both been answered.
  static bool offlineAndListening(OpenScreen& s) {
    return !s.screen->isConnected() && s.query.asked >= 2 && s.query.inFlight == 0;
  }
  static bool settled(OpenScreen& s) { return s.query.asked >= 1 && s.query.inFlight == 0; }

  test::PrivateBus* bus = nullptr;
  NetworkManagerConnectivityQuery realQuery;
  NetworkManagerConnectivityWatch watch;
  test::FakeWebViewFactory fakeWebViews;
  std::vector<std::unique_ptr<OpenScreen>> screens;
};

TEST_F(NetworkOnTheBus, TheOfflinePanelGoesByItselfWhenNetworkManagerSaysConnected) {
  bus->setState(kDisconnected);
  OpenScreen& s = open();
  // The screen starts connected with a page, which the redraw after the answer takes away.
  ASSERT_TRUE(runUntil([&] { return offlineAndListening(s) && fakeWebViews.live.empty(); }, 30s));

  bus->setGlobalConnectionState(kConnectedGlobal);
  ASSERT_TRUE(runUntil([&] { return s.screen->isConnected() && fakeWebViews.live.size() == 1; }, 30s))
      << "the page did not come back without a press";
  EXPECT_EQ(fakeWebViews.live.back()->url, homeUrl());
}

TEST_F(NetworkOnTheBus, ABurstOfStateFlipsCostsAtMostTwoQueriesPerScreenAndEndsInTheRightState) {
  struct Row {
    const char* what;
    std::uint32_t finalState;
  };
  const Row rows[] = {{"ends connected", kConnectedGlobal}, {"ends disconnected", kDisconnected}};
  bool first = true;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (!first) freshNetworkManager();
    first = false;
    bus->setState(kDisconnected);
    OpenScreen& a = open();
    OpenScreen& b = open();
    ASSERT_TRUE(runUntil([&] { return offlineAndListening(a) && offlineAndListening(b); }, 30s));
    Ear ear(watch);
    const int askedA = a.query.asked;
    const int askedB = b.query.asked;

    constexpr int kFlips = 100;
    for (int i = 0; i < kFlips; ++i) {
      const std::uint32_t other = row.finalState == kConnectedGlobal ? kDisconnected : kConnectedGlobal;
      // Alternate so that the last flip lands on the final state.
      bus->setState((kFlips - 1 - i) % 2 == 0 ? row.finalState : other);
    }
    ASSERT_TRUE(runUntil([&] { return ear.heard >= kFlips && a.query.inFlight == 0 && b.query.inFlight == 0; }, 60s));
    drainEvents();
    for (OpenScreen* s : {&a, &b}) {
      EXPECT_GE(s->query.asked - (s == &a ? askedA : askedB), 1);
      EXPECT_LE(s->query.asked - (s == &a ? askedA : askedB), 2);
      EXPECT_EQ(s->screen->isConnected(), row.finalState == kConnectedGlobal);
    }
    while (!screens.empty()) close(*screens.back());
  }
}

TEST_F(NetworkOnTheBus, AChangeFromNetworkManagerAfterItsRestartIsStillFollowed) {
  // Something else keeps the watch listening across the restart, as another offline screen would.
  Ear ear(watch);
  ASSERT_TRUE(runUntil([&] { return ear.heard > 0; }, 15s));
  test::catchUpWithTheSystemBus();
  int heard = ear.heard;
  bus->stopNetworkManager();
  ASSERT_TRUE(runUntil([&] { return ear.heard > heard; }, 15s));
  heard = ear.heard;
  bus->startNetworkManager();
  ASSERT_TRUE(runUntil([&] { return ear.heard > heard; }, 15s));
  test::catchUpWithTheSystemBus();
  bus->setPrimaryConnectionType("802-3-ethernet");
  bus->setState(kDisconnected);

  OpenScreen& s = open();
  ASSERT_TRUE(runUntil([&] { return !s.screen->isConnected() && settled(s); }, 30s));
  bus->setState(kConnectedGlobal);
  ASSERT_TRUE(runUntil([&] { return s.screen->isConnected() && fakeWebViews.live.size() == 1; }, 30s))
      << "the screen did not hear the restarted NetworkManager";
}

TEST_F(NetworkOnTheBus, GoingOfflineWhileAPageShowsKeepsThePage) {
  OpenScreen& s = open();
  ASSERT_TRUE(runUntil([&] { return settled(s); }, 30s));
  ASSERT_TRUE(s.screen->isConnected());
  ASSERT_EQ(fakeWebViews.live.size(), 1u);
  test::FakeWebView* page = fakeWebViews.live.back();
  Ear ear(watch);
  ASSERT_TRUE(runUntil([&] { return ear.heard > 0; }, 15s));
  test::catchUpWithTheSystemBus();
  const int heard = ear.heard;
  const int asked = s.query.asked;

  bus->setGlobalConnectionState(kDisconnected);
  ASSERT_TRUE(runUntil([&] { return ear.heard > heard; }, 15s));
  drainEvents();
  EXPECT_TRUE(s.screen->isConnected());
  ASSERT_EQ(fakeWebViews.live.size(), 1u);
  EXPECT_EQ(fakeWebViews.live.back(), page) << "the web view with what the user was doing is the same";
  EXPECT_EQ(s.query.asked, asked);
}

TEST_F(NetworkOnTheBus, AScreenClosedBeforeTheChangeReachesItHearsNothing) {
  struct Row {
    const char* what;
    bool checkInFlight;  // closed while the check the change started is under way
  };
  const Row rows[] = {{"closed with the signal on its way", false}, {"closed while its check runs", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    bus->setState(kDisconnected);
    OpenScreen& s = open();
    ASSERT_TRUE(runUntil([&] { return offlineAndListening(s); }, 30s));
    Ear ear(watch);
    const int asked = s.query.asked;
    CountingQuery& query = s.query;  // outlives the screen: it is the test's

    bus->setState(kConnectedGlobal);
    if (row.checkInFlight) {
      ASSERT_TRUE(runUntil([&] { return query.inFlight > 0; }, 15s));
    }
    // The OpenScreen goes too; keep its query alive until every answer that could come has come.
    auto keep = std::move(screens.back());
    screens.pop_back();
    keep->window.unset_child();
    keep->screen.reset();
    ASSERT_TRUE(runUntil([&] { return ear.heard > 0; }, 15s));
    ear.subscription.reset();
    // A later query on the same bus is answered after the cancelled one would have been.
    CountingQuery later(realQuery);
    std::optional<ConnectivityKind> answer;
    later.query(Gio::Cancellable::create(), [&](std::optional<ConnectivityKind> kind) { answer = kind; });
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }, 15s));
    drainEvents();
    EXPECT_EQ(query.asked - asked, row.checkInFlight ? 1 : 0);
    keep->window.destroy();
    bus->setState(kDisconnected);
  }
}

// A failed load of the page checks the network once; only "none" takes the page away. One WebKit
// factory serves the suite, as one serves the application for its life.
class FailedLoads : public NetworkOnTheBus {
 protected:
  static void SetUpTestSuite() {
    test::initGtk();
    webkit = new WebKitWebViewFactory(WebKitStorage::forApplication("org.tessaline.UiTest"));
  }
  static void TearDownTestSuite() { delete webkit; }
  WebViewFactory& webViewFactory() override { return *webkit; }
  std::string homeUrl() override { return server.url("/app-home/"); }

  static WebKitWebView* webViewOf(OpenScreen& s) {
    auto views = test::findByType(*s.screen, WEBKIT_TYPE_WEB_VIEW);
    return views.empty() ? nullptr : WEBKIT_WEB_VIEW(views[0]->gobj());
  }

  static inline WebKitWebViewFactory* webkit = nullptr;
  test::FixtureServer server;
};

TEST_F(FailedLoads, ALoadToAClosedPortShowsThePanelOnlyWhenNetworkManagerSaysNone) {
  struct Row {
    const char* what;
    std::uint32_t state;
    bool panel;
  };
  const Row rows[] = {{"none", kDisconnected, true}, {"ethernet", kConnectedGlobal, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    bus->setState(kConnectedGlobal);
    // Keeps the watch listening, so that the screen going offline makes no check of its own.
    Ear ear(watch);
    ASSERT_TRUE(runUntil([&] { return ear.heard > 0; }, 15s));
    test::catchUpWithTheSystemBus();
    OpenScreen& s = open();
    ASSERT_TRUE(runUntil([&] { return settled(s) && s.screen->progress() == 1.0; }, 60s));
    WebKitWebView* page = webViewOf(s);
    ASSERT_NE(page, nullptr);
    const int asked = s.query.asked;

    // A page that shows does not notice the network going by itself; its next load does.
    bus->setState(row.state);
    const std::string unreachable = "http://127.0.0.1:" + std::to_string(test::closedPort()) + "/";
    webkit_web_view_load_uri(page, unreachable.c_str());
    ASSERT_TRUE(runUntil([&] { return s.query.asked > asked && s.query.inFlight == 0; }, 60s));
    drainEvents();
    EXPECT_EQ(s.query.asked - asked, 1);
    EXPECT_EQ(!s.screen->isConnected(), row.panel);
    if (row.panel) {
      EXPECT_EQ(webViewOf(s), nullptr);
    } else {
      EXPECT_EQ(webViewOf(s), page) << "the page that tells of the failure stays";
      EXPECT_EQ(std::string(webkit_web_view_get_uri(page)), unreachable);
      EXPECT_TRUE(runUntil([&] {
        const char* title = webkit_web_view_get_title(page);
        return title && std::string(title) == "Le site ne répond pas";
      }));
    }
    close(s);
    drainEvents();
  }
}

}  // namespace
}  // namespace tessaline

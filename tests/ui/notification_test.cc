// Site notifications with the real application root, real WebKit views, the real desktop push
// client and python-dbusmock's notification daemon on a private session bus.

#include "desktop_push_client.h"
#include "fakes.h"
#include "fixture_server.h"
#include "log_capture.h"
#include "main_loop.h"
#include "my_app.h"
#include "notification_budget.h"
#include "notification_text.h"
#include "notification_service.h"
#include "page_title.h"
#include "private_bus.h"
#include "quit_question.h"
#include "screen_stack.h"
#include "webkit_web_view_factory.h"
#include "widget_tree.h"
#include "xdotool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

namespace tessaline {
namespace {

using namespace std::chrono_literals;

// GIO and WebKit read the session bus address once per process, so the private bus is the
// session bus before anything runs.
class SessionBusEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    bus = std::make_unique<test::PrivateBus>();
    g_setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), TRUE);
  }
  void TearDown() override { bus.reset(); }
  static inline std::unique_ptr<test::PrivateBus> bus;
};

[[maybe_unused]] ::testing::Environment* const kSessionBus =
    ::testing::AddGlobalTestEnvironment(new SessionBusEnvironment);

constexpr const char* kProgramName = "org.tessaline.NotificationTest";

class SiteNotifications : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // As main() does: the desktop finds the program's entry, and so its icon, by this name.
    g_set_prgname(kProgramName);
    test::initGtk();
    webkit = new WebKitWebViewFactory(WebKitStorage::forApplication("org.tessaline.NotificationTest"));
  }
  static void TearDownTestSuite() { delete webkit; }

  // The application as main() makes it, except for a connectivity query that says "connected".
  void startApp() {
    auto connectivity = std::make_unique<test::ScriptedConnectivityQuery>();
    connectivity->answerAutomatically(ConnectivityKind::wifi);
    Platform platform{std::move(connectivity), std::make_unique<test::RecordingFactory>(*webkit),
                      std::make_unique<DesktopPushClient>()};
    static int instance = 0;
    app = MyApp::create(std::move(platform),
                        AppOptions{"org.tessaline.NotificationTest" + std::to_string(++instance),
                                   server.url("/app-home/"), "1b4e28ba-2fa1-41d2-883f-0016d3cca427", true});
    app->register_application();
    app->activate();
  }
  void TearDown() override {
    if (app && app->window()) app->window()->destroy();
    test::drainEvents();
    app.reset();
    // The private bus has no push service, so the program's one warning is that registration
    // failed; any other warning of the program's is a fault here.
    for (const auto& line : logs.warnings()) {
      EXPECT_NE(line.message.find("Push registration failed"), std::string::npos) << line.message;
    }
  }
  test::LogCapture logs;

  WebKitWebView* webView() {
    auto views = test::findByType(*app->screens()->top(), WEBKIT_TYPE_WEB_VIEW);
    return views.empty() ? nullptr : WEBKIT_WEB_VIEW(views[0]->gobj());
  }
  std::string title() { return test::pageTitle(webView()); }
  bool waitTitle(const std::string& expected) {
    return test::waitForPageTitle([this] { return webView(); }, expected);
  }
  // Opens the page at this address and asks from it as the user's click would (a script the
  // program runs counts as the user's gesture).
  void openAndAsk(const std::string& url) {
    webkit_web_view_load_uri(webView(), url.c_str());
    ASSERT_TRUE(waitTitle("chargée"));
    webkit_web_view_evaluate_javascript(webView(), "ask()", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // The application with a notification service, at the page that notifies in a loop.
  void openNotifyingPage(test::NotificationService& service) {
    ASSERT_TRUE(service.waitUntilReady());
    startApp();
    ASSERT_TRUE(server.waitForBeacon("/app-home/"));
    webkit_web_view_load_uri(webView(), server.url("/hostile/notify-loop.html").c_str());
    ASSERT_TRUE(waitTitle("chargée"));
  }
  // Asks from the page at this address and answers what the page was told.
  std::string askFrom(const std::string& url) {
    openAndAsk(url);
    test::runUntil([&] { return title().rfind("permission", 0) == 0 || title() == "affichée"; }, 20s);
    return title();
  }

  static inline WebKitWebViewFactory* webkit = nullptr;
  test::FixtureServer server;
  Glib::RefPtr<MyApp> app;
};

TEST_F(SiteNotifications, WithoutANotificationServiceEveryRequestIsRefused) {
  startApp();
  ASSERT_TRUE(server.waitForBeacon("/app-home/"));
  EXPECT_EQ(askFrom(server.url("/asks/notify.html")), "permission : denied");
}

TEST_F(SiteNotifications, TheSiteMayNotifyThroughTheDesktopAndAClickReachesThePage) {
  test::NotificationService service;
  ASSERT_TRUE(service.waitUntilReady());
  startApp();
  ASSERT_TRUE(server.waitForBeacon("/app-home/"));

  // The site asks; the desktop has answered at start-up, and the answer holds.
  openAndAsk(server.url("/asks/notify.html"));
  ASSERT_TRUE(waitTitle("affichée"));
  std::vector<test::NotificationService::Notification> shown;
  ASSERT_TRUE(test::runUntil([&] { return !(shown = service.notifications()).empty(); }, 10s));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "Nouveau message");
  EXPECT_EQ(shown[0].body, "Un message du site");
  EXPECT_EQ(shown[0].appName, "Tessaline");
  // The desktop finds the program's entry by the application's id, which main() makes the
  // program's name too; each application of this test carries a number of its own.
  EXPECT_THAT(shown[0].desktopEntry, ::testing::MatchesRegex(R"(org\.tessaline\.NotificationTest[0-9]+)"));
  EXPECT_EQ(shown[0].actions, (std::vector<std::string>{"default", "Ouvrir"}));

  service.click(1);
  EXPECT_TRUE(waitTitle("cliquée"));

  // Another site is refused, the desktop's answer being for the site only.
  const std::string other = "http://localhost:" + std::to_string(server.port()) + "/asks/notify.html";
  EXPECT_EQ(askFrom(other), "permission : denied");
  EXPECT_EQ(service.notifications().size(), 1u);
}

TEST_F(SiteNotifications, AFloodReachesTheDesktopAsAFew) {
  test::NotificationService service;
  openNotifyingPage(service);
  if (HasFatalFailure()) return;
  // A thousand in a loop.
  webkit_web_view_evaluate_javascript(webView(), "flood(1000)", -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
  ASSERT_TRUE(waitTitle("envoyées"));
  // Whatever is on its way reaches the service within this.
  test::runUntil([] { return false; }, 3s);
  const auto shown = service.notifications();
  ASSERT_FALSE(shown.empty());
  EXPECT_LE(shown.size(), static_cast<std::size_t>(NotificationBudget::kBurst));
}

// Notifications with one tag are one notification on the desktop: each takes the earlier one's
// place, with its own words. A suite of its own, so that it runs in a process whose site has not
// spent its notifications on an earlier test's flood.
using TaggedNotifications = SiteNotifications;

TEST_F(TaggedNotifications, ANotificationWithTheSameTagReplacesTheEarlierOne) {
  test::NotificationService service;
  openNotifyingPage(service);
  if (HasFatalFailure()) return;
  for (const char* title : {"Message 1", "Message 2", "Message 3"}) {
    webkit_web_view_evaluate_javascript(webView(), (std::string("notifyTagged('") + title + "', 'fil')").c_str(), -1,
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(waitTitle(std::string("envoyée : ") + title));
    ASSERT_TRUE(test::runUntil([&] { return !service.notifications().empty() &&
                                            service.notifications().back().summary == title; }, 10s))
        << title << " never reached the desktop";
  }
  // Each but the first takes the place of the one before, by naming it or by closing it first.
  const auto shown = service.notifications();
  ASSERT_EQ(shown.size(), 3u);
  std::size_t replaced = service.closed().size();
  for (const auto& notification : shown) replaced += notification.replacesId != 0 ? 1 : 0;
  EXPECT_EQ(replaced, 2u) << "notifications left on the desktop: " << shown.size() - replaced;
}

// A page's notification reaches the desktop with as much of its title and body as a desktop
// shows, however long the page made them. A suite of its own, for the same reason as above.
using LongNotifications = SiteNotifications;

TEST_F(LongNotifications, TitleAndBodyAreCutToWhatADesktopShows) {
  test::NotificationService service;
  openNotifyingPage(service);
  if (HasFatalFailure()) return;
  // Five, each with a title of a hundred thousand letters and a body of two megabytes.
  webkit_web_view_evaluate_javascript(webView(), "notifyHuge(5)", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(waitTitle("envoyées"));
  std::vector<test::NotificationService::Notification> shown;
  ASSERT_TRUE(test::runUntil([&] { return (shown = service.notifications()).size() == 5; }, 30s)) << shown.size();
  for (std::size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& notification = shown[i];
    EXPECT_EQ(g_utf8_strlen(notification.summary.c_str(), -1), static_cast<glong>(kNotificationTitleCharacters));
    EXPECT_TRUE(notification.summary.starts_with("Titre " + std::to_string(i) + " àà")) << notification.summary.substr(0, 40);
    EXPECT_TRUE(notification.summary.ends_with("à…"));
    EXPECT_EQ(g_utf8_strlen(notification.body.c_str(), -1), static_cast<glong>(kNotificationBodyCharacters));
    EXPECT_TRUE(notification.body.ends_with("é…")) << notification.body.size() << " bytes";
  }
}

// The page's close() takes its notification off the desktop, and the page hears of one that the
// user closed there. A suite of its own, for the same reason as above.
using ClosingNotifications = SiteNotifications;

TEST_F(ClosingNotifications, ThePageTakesOneBackAndHearsWhenTheUserClosesOne) {
  test::NotificationService service;
  openNotifyingPage(service);
  if (HasFatalFailure()) return;
  auto run = [&](const std::string& script) {
    webkit_web_view_evaluate_javascript(webView(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  };
  run("notifyAndKeep('Message repris')");
  ASSERT_TRUE(waitTitle("affichée : Message repris"));
  ASSERT_TRUE(test::runUntil([&] { return service.notifications().size() == 1; }, 10s));
  run("takeBack()");
  ASSERT_TRUE(waitTitle("fermée : Message repris"));
  EXPECT_TRUE(test::runUntil([&] { return service.closed() == std::vector<unsigned>{1}; }, 10s))
      << service.closed().size() << " taken back";

  run("notifyAndKeep('Message lu')");
  ASSERT_TRUE(waitTitle("affichée : Message lu"));
  ASSERT_TRUE(test::runUntil([&] { return service.notifications().size() == 2; }, 10s));
  service.dismiss(2);
  EXPECT_TRUE(waitTitle("fermée : Message lu"));
  EXPECT_EQ(service.closed(), std::vector<unsigned>{1}) << "nothing more to take back";
}

// Quitting anyway during a download: the window that would have said it is gone, so the desktop does.
TEST_F(SiteNotifications, QuittingDuringADownloadSaysItWasCancelled) {
  test::NotificationService service;
  ASSERT_TRUE(service.waitUntilReady());
  startApp();
  ASSERT_TRUE(server.waitForBeacon("/app-home/"));
  webkit_web_view_load_uri(webView(), server.url("/download/lent.pdf?mode=slow").c_str());
  ASSERT_TRUE(test::runUntil([&] {
    Gtk::Widget* cancel = test::findByName(*app->screens()->top(), "download-cancel");
    return cancel && test::shownWithin(*cancel, *app->screens()->top());
  }, 30s));

  ASSERT_TRUE(test::focusWindowOf(*app->window()));
  ASSERT_TRUE(test::pressKeys("ctrl+q"));
  ASSERT_TRUE(test::runUntil([&] { return app->quitQuestion() != nullptr; }));
  test::click(*test::findByName(*app->quitQuestion(), "quit-anyway"));
  ASSERT_TRUE(test::runUntil([&] { return !app->window()->get_visible(); }));

  std::vector<test::NotificationService::Notification> shown;
  ASSERT_TRUE(test::runUntil([&] { return !(shown = service.notifications()).empty(); }, 10s));
  EXPECT_EQ(shown.back().summary, "Téléchargement annulé");
  EXPECT_NE(shown.back().body.find("lent.pdf"), std::string::npos) << shown.back().body;
}

}  // namespace
}  // namespace tessaline

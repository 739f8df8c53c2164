// The real WebKit web view inside a browser screen, against the fixture site on loopback.

#include "child_test.h"
#include "fakes.h"
#include "fixture_server.h"
#include "main_loop.h"
#include "web_view_screen.h"
#include "webkit_web_view_factory.h"
#include "widget_tree.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <variant>

namespace tessaline {
namespace {

using namespace std::chrono_literals;

class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/tessaline-webkit-XXXXXX";
    path_ = g_mkdtemp(pattern);
  }
  ~Scratch() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  WebKitStorage storage() const { return {path_ + "/data", path_ + "/cache"}; }

 private:
  std::string path_;
};

class WebKitScreen : public ::testing::Test {
 protected:
  // One storage and one factory for the whole suite, as the application has one for its life:
  // WebKit does not take kindly to network sessions coming and going under a busy web process.
  static void SetUpTestSuite() {
    test::initGtk();
    scratch = new Scratch;
    webkit = new WebKitWebViewFactory(scratch->storage());
  }
  static void TearDownTestSuite() {
    delete webkit;
    delete scratch;
  }

  void open(const std::string& path) {
    screen = std::make_unique<WebViewScreen>(
        ScreenContext{connectivity, recording, server.url(path), [] {}, [] {}, {}, {}});
    window.set_default_size(420, 820);
    window.set_child(*screen);
    window.present();
  }
  void TearDown() override {
    window.unset_child();
    screen.reset();
    test::drainEvents();
  }

  WebKitWebView* webView() {
    auto views = test::findByType(*screen, WEBKIT_TYPE_WEB_VIEW);
    return views.empty() ? nullptr : WEBKIT_WEB_VIEW(views[0]->gobj());
  }
  Gtk::ProgressBar& bar() { return *dynamic_cast<Gtk::ProgressBar*>(test::findByName(*screen, "load-progress")); }
  bool loaded() { return screen->progress() == 1.0 && !bar().get_visible(); }

  static inline Scratch* scratch = nullptr;
  static inline WebKitWebViewFactory* webkit = nullptr;
  test::FixtureServer server;
  test::ScriptedConnectivityQuery connectivity;
  test::RecordingFactory recording{*webkit};
  Gtk::Window window;
  std::unique_ptr<WebViewScreen> screen;
};

using WebKitLoading = WebKitScreen;
using WebKitIdentity = WebKitScreen;
using WebKitController = WebKitScreen;

// Written out here rather than taken from the program, so that a changed string shows.
constexpr const char* kMobileUserAgent =
    "Mozilla/5.0 (Linux; Android 10; Pixel 3) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/90.0.4430.210 Mobile Safari/537.36";

TEST_F(WebKitLoading, HomePageIsRequestedWithExactlyTheMobileUserAgent) {
  open("/app-home/");
  // The first draw comes before any load event: the bar is there, empty.
  EXPECT_TRUE(bar().get_visible());
  EXPECT_EQ(bar().get_fraction(), 0.0);

  ASSERT_TRUE(server.waitForBeacon("/app-home/"));
  auto home = server.requestsFor("/app-home/");
  ASSERT_EQ(home.size(), 1u);
  EXPECT_EQ(home[0].header("User-Agent"), std::optional<std::string>(kMobileUserAgent));
  EXPECT_EQ(home[0].method, "GET");
  // Sub-resources go out under the same identity.
  auto css = server.requestsFor("/app-home/style.css");
  ASSERT_FALSE(css.empty());
  EXPECT_EQ(css[0].header("User-Agent"), std::optional<std::string>(kMobileUserAgent));
}

TEST_F(WebKitLoading, ProgressRunsFromATenthToFullAndTheBarGoes) {
  // The screen's progress after each event the real web view reports.
  std::vector<double> values;
  // (WebKit may report a first estimate while the screen is still being made.)
  recording.afterEvent = [&] {
    if (screen) values.push_back(screen->progress());
  };
  open("/slow/");
  ASSERT_TRUE(test::runUntil([&] { return recording.finished > 0 && loaded(); }, 30s));
  ASSERT_GE(values.size(), 3u);
  EXPECT_EQ(values.front(), 0.1);
  EXPECT_EQ(values.back(), 1.0);
  bool between = false;
  for (double v : values) {
    EXPECT_GE(v, 0.0);
    EXPECT_LE(v, 1.0);
    // Whole percentages only: 45 percent is exactly 0.45.
    EXPECT_DOUBLE_EQ(v * 100.0, std::round(v * 100.0));
    if (v > 0.1 && v < 1.0) between = true;
  }
  EXPECT_TRUE(between) << "a page that streams slowly reports progress on the way";
}

TEST_F(WebKitLoading, LoadThatNeverFinishesLeavesTheBarUp) {
  open("/never/");
  ASSERT_TRUE(test::runUntil([&] { return !server.requestsFor("/never/").empty() && screen->progress() >= 0.1; }));
  // Give the engine time to report whatever it will.
  test::runUntil([] { return false; }, 1500ms);
  EXPECT_LT(screen->progress(), 1.0);
  EXPECT_TRUE(bar().get_visible());
  EXPECT_EQ(recording.finished, 0);
}

TEST_F(WebKitIdentity, TheSameWebViewLivesAcrossProgressRedraws) {
  open("/app-home/");
  WebKitWebView* first = webView();
  ASSERT_NE(first, nullptr);
  const unsigned redrawsBefore = screen->redrawCount();
  ASSERT_TRUE(server.waitForBeacon("/app-home/"));
  ASSERT_TRUE(test::runUntil([&] { return loaded(); }));
  EXPECT_GT(screen->redrawCount(), redrawsBefore + 1);
  EXPECT_EQ(webView(), first);
  EXPECT_EQ(recording.created, 1);
}

// Every row of docs/web-view-settings.md that lands on a WebKit setting, read back from the web
// view the application made, in the document's order.
TEST_F(WebKitIdentity, WebViewSettingsAreTheDocumentedOnes) {
  open("/app-home/");
  ASSERT_TRUE(server.waitForBeacon("/app-home/"));
  WebKitSettings* settings = webkit_web_view_get_settings(webView());
  using Value = std::variant<bool, unsigned, std::string>;
  struct Row {
    const char* setting;  // as the document names it
    const char* property;
    Value value;
  };
  const Row rows[] = {
      {"user agent", "user-agent", std::string(kMobileUserAgent)},
      {"JavaScript", "enable-javascript", true},
      {"JavaScript may open windows without a user action", "javascript-can-open-windows-automatically", false},
      {"media playback requires a user gesture", "media-playback-requires-user-gesture", true},
      {"cache", "enable-page-cache", true},
      {"DOM storage", "enable-html5-local-storage", true},
      {"web database", "enable-html5-database", true},
      {"text zoom", "zoom-text-only", false},
      {"inspection by developer tools", "enable-developer-extras", false},
      {"network resources and images not blocked", "auto-load-images", true},
      {"file access", "allow-file-access-from-file-urls", false},
      {"file access", "allow-universal-access-from-file-urls", false},
      {"element full screen", "enable-fullscreen", true},
      {"default text encoding", "default-charset", std::string("UTF-8")},
      {"default font size", "default-font-size", 16u},
      {"default fixed-width size", "default-monospace-font-size", 16u},
      {"minimum font size", "minimum-font-size", 0u},
      {"standard family", "default-font-family", std::string("sans-serif")},
      {"serif family", "serif-font-family", std::string("sans-serif")},
      {"sans-serif family", "sans-serif-font-family", std::string("sans-serif")},
      {"fixed-width family", "monospace-font-family", std::string("monospace")},
      {"cursive family", "cursive-font-family", std::string("cursive")},
      {"fantasy family", "fantasy-font-family", std::string("fantasy")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.setting) + " (" + row.property + ")");
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(settings), row.property);
    ASSERT_NE(spec, nullptr);
    GValue value = G_VALUE_INIT;
    g_value_init(&value, spec->value_type);
    g_object_get_property(G_OBJECT(settings), row.property, &value);
    std::optional<Value> actual;
    if (G_VALUE_HOLDS_BOOLEAN(&value)) {
      actual = static_cast<bool>(g_value_get_boolean(&value));
    } else if (G_VALUE_HOLDS_UINT(&value)) {
      actual = g_value_get_uint(&value);
    } else if (G_VALUE_HOLDS_STRING(&value)) {
      actual = std::string(g_value_get_string(&value) ? g_value_get_string(&value) : "");
    }
    g_value_unset(&value);
    ASSERT_TRUE(actual.has_value()) << "a property of type " << g_type_name(spec->value_type);
    EXPECT_EQ(*actual, row.value);
  }

  // The rows that land on the network session and the view rather than on the settings.
  WebKitNetworkSession* session = webkit_web_view_get_network_session(webView());
  EXPECT_FALSE(webkit_network_session_is_ephemeral(session)) << "incognito mode";
  EXPECT_FALSE(webkit_network_session_get_itp_enabled(session)) << "cross-site cookies";
  std::optional<WebKitCookieAcceptPolicy> policy;
  webkit_cookie_manager_get_accept_policy(
      webkit_network_session_get_cookie_manager(session), nullptr,
      [](GObject* manager, GAsyncResult* result, gpointer data) {
        *static_cast<std::optional<WebKitCookieAcceptPolicy>*>(data) =
            webkit_cookie_manager_get_accept_policy_finish(WEBKIT_COOKIE_MANAGER(manager), result, nullptr);
      },
      &policy);
  ASSERT_TRUE(test::runUntil([&] { return policy.has_value(); }));
  EXPECT_EQ(*policy, WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS) << "cross-site cookies";
  EXPECT_EQ(webkit_web_view_get_zoom_level(webView()), 1.0) << "page zoom on a new view";
}

TEST_F(WebKitIdentity, GoingOfflineAndBackStartsANewWebViewAtHomeWithNoHistory) {
  open("/app-home/");
  ASSERT_TRUE(server.waitForBeacon("/app-home/"));
  webkit_web_view_load_uri(webView(), server.url("/app-home/second.html").c_str());
  ASSERT_TRUE(server.waitForBeacon("/app-home/second.html"));
  ASSERT_TRUE(webkit_web_view_can_go_back(webView()));
  WebKitWebView* before = webView();
  g_object_add_weak_pointer(G_OBJECT(before), reinterpret_cast<gpointer*>(&before));

  connectivity.answer(ConnectivityKind::none);
  test::drainEvents();
  EXPECT_EQ(webView(), nullptr);
  EXPECT_TRUE(test::runUntil([&] { return before == nullptr; }, 5s)) << "the old page is destroyed, not hidden";

  const std::size_t homeLoads = server.beacons("/app-home/");
  screen->backRequested([](bool) {});  // a dead controller must not be touched
  test::findByName(*screen, "offline-panel");
  connectivity.answerAutomatically(ConnectivityKind::wifi);
  test::click(*test::findByType(*test::findByName(*screen, "offline-panel"), GTK_TYPE_BUTTON)[0]);
  ASSERT_TRUE(test::runUntil([&] { return webView() != nullptr; }));
  ASSERT_TRUE(server.waitForBeacon("/app-home/", homeLoads));
  EXPECT_STREQ(webkit_web_view_get_uri(webView()), server.url("/app-home/").c_str());
  EXPECT_FALSE(webkit_web_view_can_go_back(webView()));
  EXPECT_EQ(recording.created, 2);
}

TEST_F(WebKitController, OperationsReachThePageAndNothingHappensOnceItIsGone) {
  open("/app-home/");
  ASSERT_TRUE(server.waitForBeacon("/app-home/"));
  std::weak_ptr<WebViewController> controller = recording.lastController;
  ASSERT_FALSE(controller.expired());

  std::optional<bool> can;
  canGoBack(controller, [&](bool answer) { can = answer; });
  ASSERT_TRUE(test::runUntil([&] { return can.has_value(); }));
  EXPECT_FALSE(*can);

  webkit_web_view_load_uri(webView(), server.url("/app-home/second.html").c_str());
  ASSERT_TRUE(server.waitForBeacon("/app-home/second.html"));
  ASSERT_TRUE(test::runUntil([&] { return webkit_web_view_can_go_back(webView()); }));
  can.reset();
  canGoBack(controller, [&](bool answer) { can = answer; });
  ASSERT_TRUE(test::runUntil([&] { return can.has_value(); }));
  EXPECT_TRUE(*can);

  // Back and forward may restore the page from WebKit's page cache, which runs no load handler,
  // so the load-finished event and the address tell where the page went.
  auto arrivesAt = [&](const std::string& path, int finishedBefore) {
    if (!test::runUntil([&] {
          return recording.finished > finishedBefore && webkit_web_view_get_uri(webView()) == server.url(path);
        })) {
      return false;
    }
    // The next step starts from a quiet page, as a person's next click would.
    std::size_t events = recording.events.size();
    while (test::runUntil([&] { return recording.events.size() != events; }, 300ms)) events = recording.events.size();
    return webkit_web_view_get_uri(webView()) == server.url(path);
  };
  int finished = recording.finished;
  goBack(controller);
  ASSERT_TRUE(arrivesAt("/app-home/", finished));
  // WebKit files the step in its history a moment after the load finishes.
  ASSERT_TRUE(test::runUntil([&] { return webkit_web_view_can_go_forward(webView()); }));
  finished = recording.finished;
  goForward(controller);
  ASSERT_TRUE(arrivesAt("/app-home/second.html", finished));
  const std::size_t reloads = server.beacons("/app-home/second.html");
  reload(controller);
  ASSERT_TRUE(server.waitForBeacon("/app-home/second.html", reloads)) << "a reload goes to the server";

  // An answer asked for just before the web view goes must still come, and say "no".
  can.reset();
  canGoBack(controller, [&](bool answer) { can = answer; });
  connectivity.answer(ConnectivityKind::none);
  test::drainEvents();
  ASSERT_TRUE(controller.expired());
  ASSERT_TRUE(test::runUntil([&] { return can.has_value(); }));
  EXPECT_FALSE(*can);

  can.reset();
  canGoBack(controller, [&](bool answer) { can = answer; });
  goBack(controller);
  goForward(controller);
  reload(controller);
  zoom(controller, Zoom::in);
  ASSERT_TRUE(test::runUntil([&] { return can.has_value(); }));
  EXPECT_FALSE(*can);
}

// One run of the application's web view in a process of its own: loads TESSALINE_TEST_URL with
// its storage in TESSALINE_TEST_STORAGE, waits for the load to finish, and ends. Only started by
// the test below.
TEST(WebKitStorageTest, DISABLED_OneRun) {
  const char* url = g_getenv("TESSALINE_TEST_URL");
  const char* storage = g_getenv("TESSALINE_TEST_STORAGE");
  ASSERT_TRUE(url && storage);
  test::initGtk();
  WebKitWebViewFactory factory({std::string(storage) + "/data", std::string(storage) + "/cache"});
  bool finished = false;
  WebViewEvents events;
  events.created = [](std::weak_ptr<WebViewController>) {};
  events.loadStarted = [](const std::optional<std::string>&) {};
  events.progressChanged = [](int) {};
  events.loadFinished = [&](const std::optional<std::string>&) { finished = true; };
  auto view = factory.create(url, std::move(events));
  Gtk::Window window;
  window.set_child(view->widget());
  window.present();
  ASSERT_TRUE(test::runUntil([&] { return finished; }, 30s));
}

// Runs DISABLED_OneRun in a child process while this process serves the fixture site.
bool runInChild(const std::string& url, const std::string& storage) {
  return test::runTestInChild("WebKitStorageTest.DISABLED_OneRun",
                              {{"TESSALINE_TEST_URL", url}, {"TESSALINE_TEST_STORAGE", storage}});
}

TEST(WebKitStorageTest, CookieSetInOneRunIsSentByTheNextRun) {
  test::initGtk();
  Scratch storage;
  test::FixtureServer server;

  ASSERT_TRUE(runInChild(server.url("/set-cookie?value=kept-login"), storage.path()));
  EXPECT_TRUE(std::filesystem::exists(storage.path() + "/data/cookies.sqlite"))
      << "cookies must be kept on disk, not only in memory";

  ASSERT_TRUE(runInChild(server.url("/echo-cookie"), storage.path()));
  auto echo = server.requestsFor("/echo-cookie");
  ASSERT_EQ(echo.size(), 1u);
  auto cookie = echo[0].header("Cookie");
  ASSERT_TRUE(cookie.has_value()) << "the login did not survive a restart";
  EXPECT_NE(cookie->find("session=kept-login"), std::string::npos) << *cookie;
}

}  // namespace
}  // namespace tessaline

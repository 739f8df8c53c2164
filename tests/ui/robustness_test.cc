// The application under hostile pages and failing parts: it stays up, its bars keep answering,
// and the user always has a way out.

#include "webkit_app_fixture.h"
#include "child_test.h"
#include "desktop_push_client.h"
#include "fixture_server.h"
#include "network_manager_connectivity_query.h"
#include "log_capture.h"
#include "process_tree.h"
#include "webkit_web_view_factory.h"

#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <sstream>
#include <string_view>
#include <sys/types.h>

namespace tessaline {
namespace {

using namespace std::chrono_literals;

class RobustnessFixture : public test::WebKitAppFixture {
 protected:
  WebKitWebView* webView() { return webViewOf(harness->top()); }
  void open(const std::string& path) { webkit_web_view_load_uri(webView(), server.url(path).c_str()); }

  // The main loop still turns promptly: a short timer fires about when it should.
  bool uiAnswersWithin(std::chrono::milliseconds limit) {
    const auto begin = std::chrono::steady_clock::now();
    bool fired = false;
    Glib::signal_timeout().connect_once([&] { fired = true; }, 10);
    test::runUntil([&] { return fired; }, 10s);
    return fired && std::chrono::steady_clock::now() - begin < limit;
  }

  // The home page, then a page whose script spins for ever in the web process the screens share.
  void openSpinningPage() {
    start();
    ASSERT_TRUE(server.waitForBeacon("/app-home/"));
    open("/hostile/spin.html");
    ASSERT_TRUE(server.waitForBeacon("/hostile/spin.html"));
    test::runUntil([] { return false; }, 300ms);  // the script is spinning by now
  }

  // Whether the log says a web process was restarted, for a step whose name contains `step`.
  static bool toldRestart(const test::LogCapture& log, std::string_view step = {}) {
    return std::any_of(log.lines.begin(), log.lines.end(), [&](const auto& line) {
      return line.message.find("restarting its web process") != std::string::npos &&
             line.message.find(step) != std::string::npos;
    });
  }
};

using HostilePages = RobustnessFixture;
using CrashedPages = RobustnessFixture;
using ScreenChurn = RobustnessFixture;
using BusyPages = RobustnessFixture;
using SharedProcess = RobustnessFixture;

// Counts the times a web view's web process ends, from now until the counter goes.
class ProcessEnds {
 public:
  explicit ProcessEnds(WebKitWebView* view) : view_(G_OBJECT(g_object_ref(view))) {
    handler_ = g_signal_connect_swapped(view_, "web-process-terminated", G_CALLBACK(+[](int* count) { ++*count; }),
                                        &count);
  }
  ~ProcessEnds() {
    g_signal_handler_disconnect(view_, handler_);
    g_object_unref(view_);
  }
  ProcessEnds(const ProcessEnds&) = delete;
  ProcessEnds& operator=(const ProcessEnds&) = delete;

  int count = 0;

 private:
  GObject* view_;
  gulong handler_;
};

// Waits until the busy page (fixtures: hostile/busy.html) has started keeping its script busy.
bool becomesBusy(test::FixtureServer& server, std::size_t seen) {
  if (!server.waitForBeacon("busy", seen)) return false;
  test::runUntil([] { return false; }, 200ms);  // the script is spinning by now
  return true;
}

// The web processes below this one (WebKit names them so; its sandbox may stand in between).
std::vector<pid_t> webProcesses() {
  return test::processesBelowUs("WebKitWebProces");
}

TEST_F(CrashedPages, KilledWebProcessLeavesTheAppUpAndReloadBringsThePageBack) {
  start();
  ASSERT_TRUE(server.waitForBeacon("/app-home/"));
  auto victims = webProcesses();
  ASSERT_FALSE(victims.empty());
  for (pid_t pid : victims) kill(pid, SIGKILL);
  ASSERT_TRUE(test::runUntil([&] { return webProcesses().empty() || webProcesses() != victims; }, 10s));

  // The chrome still works: a home screen opens and loads, and closes again.
  EXPECT_TRUE(uiAnswersWithin(500ms));
  const std::size_t loads = server.beacons("/app-home/");
  harness->press("home-button");
  ASSERT_EQ(harness->stack().size(), 2u);
  ASSERT_TRUE(server.waitForBeacon("/app-home/", loads));
  harness->stack().requestBack();
  ASSERT_TRUE(test::runUntil([&] { return harness->stack().size() == 1u; }));

  // And the crashed page comes back with the reload button.
  const std::size_t before = server.beacons("/app-home/");
  harness->press("reload-button");
  EXPECT_TRUE(server.waitForBeacon("/app-home/", before));
}

TEST_F(HostilePages, PageSpinningForeverLeavesTheBarsAnsweringAndBackGetsOut) {
  ASSERT_NO_FATAL_FAILURE(openSpinningPage());

  // The page runs in its own process; this one never waits for it.
  EXPECT_TRUE(uiAnswersWithin(500ms));
  harness->press("home-button");
  EXPECT_EQ(harness->stack().size(), 2u);
  harness->stack().requestBack();
  ASSERT_TRUE(test::runUntil([&] { return harness->stack().size() == 1u; }, 10s));
  EXPECT_TRUE(uiAnswersWithin(500ms));

  // The back button gets the user out: WebKit notices within seconds that the page's process does
  // not take the step, which is then taken afresh in a new process, and the log says why.
  test::LogCapture log;
  const std::size_t loads = server.beacons("/app-home/");
  harness->press("back-button");
  EXPECT_TRUE(server.waitForBeacon("/app-home/", loads, 20s));
  EXPECT_TRUE(toldRestart(log, "back")) << "the log names the step that ended the process";
}

// The home button is the user's way out too: a new screen opened while the page spins shares its
// process, where its page never starts and WebKit flags nothing; that process, which answers no
// question either, is then ended and the new screen's page loaded in a new one.
TEST_F(HostilePages, AHomeScreenOpenedWhileThePageSpinsStillLoads) {
  ASSERT_NO_FATAL_FAILURE(openSpinningPage());

  test::LogCapture log;
  const std::size_t loads = server.beacons("/app-home/");
  harness->press("home-button");
  ASSERT_EQ(harness->stack().size(), 2u);
  EXPECT_TRUE(server.waitForBeacon("/app-home/", loads, 20s)) << "the new screen stays blank";
  EXPECT_TRUE(toldRestart(log)) << "the log says why the pages went";
}

// A step that starts no load leaves nothing behind: a later moment of a busy page (any long
// script) must not end the web process, which all screens share, nor replay the step.
TEST_F(BusyPages, AStepThatStartsNoLoadIsNotReplayedWhenThePageIsLaterBusy) {
  struct Row {
    const char* what;
    const char* page;
    const char* button;
  };
  const Row rows[] = {
      {"back with no history", "/hostile/busy.html", "back-button"},
      {"forward with nothing ahead", "/hostile/busy.html", "forward-button"},
      {"back within the same document", "/hostile/busy.html?push", "back-button"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::size_t busy = server.beacons("busy");
    start(row.page);
    ASSERT_TRUE(server.waitForBeacon("/hostile/busy.html"));
    ASSERT_TRUE(test::runUntil([&] { return harness->top().progress() == 1.0; }));
    if (std::string(row.page).find("push") != std::string::npos) {
      ASSERT_TRUE(test::runUntil([&] { return webkit_web_view_can_go_back(webView()); }));
    }
    harness->press(row.button);
    test::runUntil([] { return false; }, 300ms);  // whatever the step does, it has done

    // A while later the page is busy when the next page is asked for, long enough for WebKit
    // to flag it.
    ProcessEnds ends(webView());
    ASSERT_TRUE(becomesBusy(server, busy));
    const std::size_t loads = server.beacons("/app-home/third.html");
    open("/app-home/third.html");
    EXPECT_TRUE(test::runUntil(
        [&] { return !webkit_web_view_get_is_web_process_responsive(webView()) || ends.count > 0; }, 15s))
        << "WebKit never found the page busy";
    EXPECT_EQ(ends.count, 0) << "the web process was ended";
    EXPECT_TRUE(server.waitForBeacon("/app-home/third.html", loads, 20s)) << "the page asked for arrives once free";
    EXPECT_EQ(ends.count, 0) << "the web process was ended";
    EXPECT_EQ(harness->stack().size(), 1u);
    harness.reset();
  }
}

// A page busy for a few seconds when the user steps on is given the time to take the step: the
// process it shares with every other screen is ended only if it stays stuck.
TEST_F(BusyPages, AStepOnAPageWebKitFoundBusyWaitsForItInsteadOfEndingEveryPage) {
  start();
  ASSERT_TRUE(server.waitForBeacon("/app-home/"));
  const std::size_t loads = server.beacons("/app-home/");
  harness->press("home-button");
  ASSERT_TRUE(server.waitForBeacon("/app-home/", loads));
  WebKitWebView* below = webViewOf(harness->screen(0));
  WebKitWebView* top = webView();
  ProcessEnds belowEnds(below), topEnds(top);

  const std::size_t busy = server.beacons("busy");
  open("/hostile/busy.html?after=0&for=6000");
  ASSERT_TRUE(becomesBusy(server, busy));
  open("/app-home/second.html");
  ASSERT_TRUE(test::runUntil([&] { return !webkit_web_view_get_is_web_process_responsive(top); }, 15s))
      << "WebKit never found the page busy";
  const int finished = recording->finished;
  harness->press("reload-button");

  // The page comes free, answers again and loads.
  EXPECT_TRUE(test::runUntil(
      [&] {
        return recording->finished > finished && webkit_web_view_get_is_web_process_responsive(top) &&
               harness->top().progress() == 1.0;
      },
      20s));
  EXPECT_EQ(belowEnds.count + topEnds.count, 0) << "the shared web process was ended";
  EXPECT_STREQ(webkit_web_view_get_uri(below), server.url("/app-home/").c_str());
  EXPECT_EQ(harness->stack().size(), 2u);
}

// A new screen shares the web process of any screen still open, not only of the newest one.
TEST_F(SharedProcess, ANewScreenSharesTheProcessOfAnOlderOneWhenTheNewestIsGone) {
  start();
  ASSERT_TRUE(server.waitForBeacon("/app-home/"));
  WebKitWebView* first = webView();
  for (int round = 0; round < 2; ++round) {
    const std::size_t loads = server.beacons("/app-home/");
    harness->press("home-button");
    ASSERT_TRUE(server.waitForBeacon("/app-home/", loads));
    if (round == 0) {
      // The newest screen goes, with its web view.
      GObject* gone = G_OBJECT(webView());
      g_object_add_weak_pointer(gone, reinterpret_cast<gpointer*>(&gone));
      harness->stack().requestBack();
      ASSERT_TRUE(test::runUntil([&] { return harness->stack().size() == 1u && gone == nullptr; }));
    }
  }
  ASSERT_EQ(harness->stack().size(), 2u);
  // Ending the new screen's process ends the first screen's page too, as they share it.
  ProcessEnds firstEnds(first);
  webkit_web_view_terminate_web_process(webView());
  EXPECT_TRUE(test::runUntil([&] { return firstEnds.count > 0; }, 10s));
}

TEST_F(HostilePages, PagesThatOpenWindowsOrRaiseAlertsInALoopOpenNothingAndLeaveTheAppUsable) {
  start();
  ASSERT_TRUE(server.waitForBeacon("/app-home/"));
  for (const char* page : {"/hostile/popups.html", "/hostile/alerts.html"}) {
    SCOPED_TRACE(page);
    open(page);
    ASSERT_TRUE(server.waitForBeacon(page));
    test::runUntil([] { return false; }, 1500ms);
    EXPECT_EQ(Gtk::Window::list_toplevels().size(), 1u) << "no window may appear";
    EXPECT_EQ(server.requestsFor("/app-home/second.html").size(), 0u) << "no pop-up may load";
    EXPECT_TRUE(uiAnswersWithin(500ms));
    harness->press("home-button");
    ASSERT_EQ(harness->stack().size(), 2u);
    harness->stack().requestBack();
    ASSERT_TRUE(test::runUntil([&] { return harness->stack().size() == 1u; }, 10s));
  }
  // The back button leaves the alerting page.
  const std::size_t loads = server.beacons("/app-home/popups.html") + server.beacons("/hostile/popups.html");
  harness->press("back-button");
  EXPECT_TRUE(server.waitForBeacon("/hostile/popups.html", loads, 20s));
}

// A page held in a dialog loop holds its web process; the home button's new screen must not wait
// on that process for its own page.
TEST_F(HostilePages, APageHeldInADialogLoopDoesNotHoldANewScreensPage) {
  start();
  ASSERT_TRUE(server.waitForBeacon("/app-home/"));
  open("/hostile/alerts.html");
  ASSERT_TRUE(server.waitForBeacon("/hostile/alerts.html"));
  ASSERT_TRUE(test::runUntil([&] {
    Gtk::Widget* dialogs = test::findByName(harness->top(), "script-dialog-overlay");
    return dialogs && dialogs->get_visible();
  }));
  test::runUntil([] { return false; }, 300ms);
  const std::size_t loads = server.beacons("/app-home/");
  harness->press("home-button");
  ASSERT_EQ(harness->stack().size(), 2u);
  EXPECT_TRUE(server.waitForBeacon("/app-home/", loads, 10s)) << "the new screen's page never came";
  EXPECT_TRUE(test::runUntil([&] { return harness->top().progress() == 1.0; }));
}

// An HTTPS server whose certificate nobody vouches for.
class UntrustedHttpsServer {
 public:
  UntrustedHttpsServer() {
    char pattern[] = "/tmp/tessaline-tls-XXXXXX";
    dir_ = g_mkdtemp(pattern);
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " +
                                dir_ + "/key.pem -out " + dir_ + "/cert.pem 2>/dev/null";
    if (std::system(command.c_str()) != 0) return;
    GError* error = nullptr;
    GTlsCertificate* certificate =
        g_tls_certificate_new_from_files((dir_ + "/cert.pem").c_str(), (dir_ + "/key.pem").c_str(), &error);
    if (!certificate) {
      g_error_free(error);
      return;
    }
    server_ = soup_server_new("tls-certificate", certificate, nullptr);
    g_object_unref(certificate);
    soup_server_add_handler(
        server_, nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self) {
          static_cast<UntrustedHttpsServer*>(self)->paths.push_back(path);
          const char body[] = "<!DOCTYPE html><title>secret</title><p>secret</p>";
          soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_COPY, body, sizeof body - 1);
          soup_server_message_set_status(msg, 200, nullptr);
        },
        this, nullptr);
    if (!soup_server_listen_local(server_, 0, static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_HTTPS |
                                                                                   SOUP_SERVER_LISTEN_IPV4_ONLY),
                                  &error)) {
      g_error_free(error);
      g_clear_object(&server_);
      return;
    }
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~UntrustedHttpsServer() {
    if (server_) {
      soup_server_disconnect(server_);
      g_object_unref(server_);
    }
    std::filesystem::remove_all(dir_);
  }
  bool ready() const { return server_ != nullptr; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  std::vector<std::string> paths;

 private:
  std::string dir_;
  SoupServer* server_ = nullptr;
  int port_ = 0;
};

TEST_F(HostilePages, HomePageWithAnUntrustedCertificateIsRefusedWithNoWayAround) {
  UntrustedHttpsServer https;
  ASSERT_TRUE(https.ready());
  startAt(https.url("/app-home/"));
  ASSERT_TRUE(test::runUntil([&] { return recording->finished > 0; }, 20s));
  test::runUntil([] { return false; }, 500ms);
  EXPECT_TRUE(https.paths.empty()) << "the page request must never be sent over an unverified connection";
  auto* session = webkit_web_view_get_network_session(webView());
  EXPECT_EQ(webkit_network_session_get_tls_errors_policy(session), WEBKIT_TLS_ERRORS_POLICY_FAIL);
  EXPECT_EQ(harness->stack().size(), 1u);
}

std::size_t heapInUse() {
  malloc_trim(0);
  return mallinfo2().uordblks;
}

TEST_F(ScreenChurn, FiftyHomeScreensAndBackLeaveNoScreenBehind) {
  // Fake pages: this is about the application's own screens, not WebKit's caches.
  auto factory = std::make_unique<test::FakeWebViewFactory>();
  auto* fakes = factory.get();
  harness = std::make_unique<test::AppHarness>(std::move(factory), "https://site.example/app-home/");
  auto cycle = [&] {
    for (int i = 0; i < 50; ++i) harness->press("home-button");
    EXPECT_EQ(harness->stack().size(), 51u);
    for (int i = 0; i < 50; ++i) {
      harness->stack().requestBack();
      ASSERT_TRUE(test::runUntil([&] { return harness->stack().size() == static_cast<std::size_t>(50 - i); }, 20s));
    }
    test::drainEvents();
    EXPECT_EQ(harness->stack().size(), 1u);
    EXPECT_EQ(fakes->live.size(), 1u);
  };
  // Warms up what GTK keeps for good (icons, style, caches), which takes a couple of rounds.
  cycle();
  cycle();
  const std::size_t before = heapInUse();
  cycle();
  cycle();
  const std::size_t after = heapInUse();
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine; the heap is measured in the normal build";
#endif
  // A leaked screen holds tens of kilobytes of widgets; 100 of them would show plainly.
  EXPECT_LT(after > before ? after - before : 0, 512u * 1024u)
      << "heap grew from " << before << " to " << after << " bytes over 100 screens";
}

// One start of the real application's platform parts in a process with no session bus at all,
// pointed at TESSALINE_TEST_URL; exits 0 once the home page has loaded. Only started by the test
// below.
TEST(NoSessionBus, DISABLED_StartUp) {
  // Without a bus the push service cannot be reached, and a bus address that leads nowhere is
  // named: warnings of those two kinds and no other.
  test::LogCapture log;
  const char* url = g_getenv("TESSALINE_TEST_URL");
  ASSERT_NE(url, nullptr);
  Platform platform{std::make_unique<NetworkManagerConnectivityQuery>(),
                    std::make_unique<WebKitWebViewFactory>(WebKitStorage::forApplication("org.tessaline.NoBusTest")),
                    std::make_unique<DesktopPushClient>()};
  auto app = MyApp::create(std::move(platform), AppOptions{"org.tessaline.NoBusTest", url,
                                                           "1b4e28ba-2fa1-41d2-883f-0016d3cca427", false});
  ASSERT_TRUE(app->register_application());
  app->activate();
  ASSERT_TRUE(test::runUntil([&] {
    auto* screen = dynamic_cast<WebViewScreen*>(app->screens()->top());
    return screen && screen->progress() == 1.0;
  }, 30s));
  app->window()->destroy();
  for (const auto& line : log.warnings()) {
    EXPECT_TRUE(line.message.rfind("Push registration failed", 0) == 0 ||
                line.message.rfind("Ignoring the session bus", 0) == 0)
        << line.message;
  }
}

TEST(NoSessionBus, StartUpCompletesAndThePageLoads) {
  test::initGtk();
  struct Row {
    const char* what;
    const char* address;  // nullptr: no address at all
  };
  const Row rows[] = {
      {"no address", nullptr},
      {"an empty address", ""},
      {"a socket nobody listens on", "unix:path=/tmp/tessaline-no-such-bus"},
      {"a socket in a folder that is gone", "unix:path=/nonexistent-tessaline-runtime/bus"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test::FixtureServer server;
    std::optional<std::string> address;
    if (row.address) address = row.address;
    EXPECT_TRUE(test::runTestInChild("NoSessionBus.DISABLED_StartUp", {{"TESSALINE_TEST_URL", server.url("/app-home/")},
                                                                       {"DBUS_SESSION_BUS_ADDRESS", address}}))
        << "the application did not come up";
    EXPECT_GE(server.beacons("/app-home/"), 1u);
  }
}

}  // namespace
}  // namespace tessaline

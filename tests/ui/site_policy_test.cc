// Where a page's links, new windows and other schemes lead, through a real WebKit view of the
// fixture site. The site is 127.0.0.1; the same server named localhost is another site. Stand-in
// desktop handlers (desktop entries and a mimeapps.list in the run's private XDG folders) record
// what they are handed.

#include "webkit_app_fixture.h"

#include "popup_window.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tessaline {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SitePolicy : public test::WebKitAppFixture {
 protected:
  static void SetUpTestSuite() {
    const fs::path data = g_get_user_data_dir(), config = g_get_user_config_dir();
    record = data / "handed-over.txt";
    const fs::path script = data / "stand-in";
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    std::ofstream(script) << "#!/bin/sh\nprintf '%s %s\\n' \"$1\" \"$2\" >> '" << record.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    auto entry = [&](const std::string& name, const std::string& role, const std::string& types) {
      std::ofstream(data / "applications" / (name + ".desktop"))
          << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << script.string() << " " << role
          << " %u\nMimeType=" << types << "\n";
    };
    entry("standin-mail", "mail", "x-scheme-handler/mailto;x-scheme-handler/tel;");
    entry("standin-browser", "browser", "x-scheme-handler/http;x-scheme-handler/https;");
    // Were a file: address ever handed over, this one would tell.
    entry("standin-files", "files", "x-scheme-handler/file;");
    entry("standin-long", "long", "x-scheme-handler/x-standin;");
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\n"
                                               "x-scheme-handler/mailto=standin-mail.desktop\n"
                                               "x-scheme-handler/tel=standin-mail.desktop\n"
                                               "x-scheme-handler/http=standin-browser.desktop\n"
                                               "x-scheme-handler/https=standin-browser.desktop\n"
                                               "x-scheme-handler/file=standin-files.desktop\n"
                                               "x-scheme-handler/x-standin=standin-long.desktop\n";
    WebKitAppFixture::SetUpTestSuite();
  }

  void SetUp() override {
    g_unlink(record.string().c_str());
    start();
    ASSERT_TRUE(server.waitForBeacon("/app-home/"));
  }

  // Pop-ups a test leaves open go before the next test counts windows.
  void TearDown() override {
    if (harness) {
      for (const auto& popup : harness->app->popups()) popup->close();
      test::runUntil([&] { return harness->app->popups().empty(); });
    }
    WebKitAppFixture::TearDown();
  }

  WebKitWebView* view() { return webViewOf(harness->top()); }
  std::string uri() {
    const char* current = webkit_web_view_get_uri(view());
    return current ? current : "";
  }
  std::string other(const std::string& path) { return "http://localhost:" + std::to_string(server.port()) + path; }

  // Opens the links page afresh, as a new page with its own hand-off to make.
  void openLinks(const std::string& query = "") {
    const std::size_t seen = server.beacons("/policy/links.html");
    webkit_web_view_load_uri(view(), server.url("/policy/links.html" + query).c_str());
    ASSERT_TRUE(server.waitForBeacon("/policy/links.html", seen)) << "at " << uri() << " loading " << webkit_web_view_is_loading(view());
  }
  // A click of the page's element, as the user's: the page sees a user gesture.
  void clickOn(WebKitWebView* target, const std::string& id) {
    runInPage(target, "document.getElementById('" + id + "').click()");
  }
  void clickOn(const std::string& id) { clickOn(view(), id); }
  // Runs a script in the page as if the user's action had set it off.
  void runInPage(WebKitWebView* target, const std::string& action) {
    const std::string script = action + "; true";
    bool done = false;
    webkit_web_view_evaluate_javascript(
        target, script.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; }, &done);
    // What the click set off has been asked of the window by the time the script returns.
    ASSERT_TRUE(test::runUntil([&] { return done; }));
    test::drainEvents();
  }

  static std::string handedOver() {
    std::ifstream in(record);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Waits until the stand-ins have recorded something that ends with this line.
  static bool waitHandedOver(const std::string& line) {
    return test::runUntil([&] {
      const std::string text = handedOver();
      return text.size() >= line.size() && text.compare(text.size() - line.size(), line.size(), line) == 0;
    }, 20s);
  }

  static std::size_t visibleWindows() {
    std::size_t shown = 0;
    for (auto* window : Gtk::Window::list_toplevels()) shown += window->get_visible() ? 1 : 0;
    return shown;
  }

  static inline fs::path record;
};

struct HandOffCase {
  const char* what;
  const char* query;  // for the links page
  const char* click;  // nullptr: no user action
  const char* expected;  // what the stand-ins record, port written as PORT
};

class HandOffs : public SitePolicy, public ::testing::WithParamInterface<HandOffCase> {};

TEST_P(HandOffs, ReachTheDesktopOnlyAfterAUserActionAndNeverForLocalFiles) {
  const HandOffCase& c = GetParam();
  openLinks(c.query);
  if (c.click) clickOn(c.click);

  // Then a mail link in a fresh page, which does reach the desktop: whatever the case handed
  // over arrived before it.
  openLinks();
  clickOn("tel");
  ASSERT_TRUE(waitHandedOver("mail tel:+33100000000\n")) << "recorded: " << handedOver();
  std::string expected = c.expected;
  if (auto port = expected.find("PORT"); port != std::string::npos) {
    expected.replace(port, 4, std::to_string(server.port()));
  }
  EXPECT_EQ(handedOver(), expected + "mail tel:+33100000000\n");
  EXPECT_EQ(uri(), server.url("/policy/links.html")) << "the page stays";
  EXPECT_TRUE(server.requestsFor("/policy/elsewhere.html").empty()) << "nothing loads in the program";
  EXPECT_EQ(visibleWindows(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HandOffs,
    ::testing::Values(
        HandOffCase{"MailtoAfterAClick", "", "mail", "mail mailto:atelier@example.org\n"},
        HandOffCase{"OneHandOffPerClick", "", "mail-twice", "mail mailto:un@example.org\n"},
        HandOffCase{"MailtoWithoutAGesture", "?auto=mailto:atelier@example.org", nullptr, ""},
        HandOffCase{"FileNever", "", "file", ""},
        HandOffCase{"NewWindowToAnotherSiteGoesToTheBrowser", "", "blank-other",
                    "browser http://localhost:PORT/policy/elsewhere.html\n"}),
    [](const auto& info) { return std::string(info.param.what); });

// What the window says when a link leads nowhere: the words of the notice over the page, or
// nothing while it is hidden.
std::string noticeText(Gtk::Widget& root) {
  Gtk::Widget* notice = test::findByName(root, "link-notice");
  if (!notice || !notice->get_visible()) return "";
  return dynamic_cast<Gtk::Label&>(*test::findByName(*notice, "link-notice-text")).get_text();
}

struct UnopenedCase {
  const char* what;
  const char* click;
  const char* expected;  // what the stand-ins record
  bool told;             // the window says that nothing can open the link
};

class Unopened : public SitePolicy, public ::testing::WithParamInterface<UnopenedCase> {};

// A link that nothing can open leaves the page where it is and says so in French, in the window;
// an address too long for the desktop reaches it shortened, or not at all.
TEST_P(Unopened, LeavesThePageAndTellsTheUser) {
  const UnopenedCase& c = GetParam();
  openLinks();
  clickOn(c.click);
  if (c.told) {
    EXPECT_TRUE(test::runUntil([&] { return !noticeText(harness->top()).empty(); }))
        << "nothing told the user";
    EXPECT_EQ(noticeText(harness->top()), "Aucune application ne peut ouvrir ce lien.");
  }
  test::runUntil([] { return false; }, 500ms);
  EXPECT_EQ(uri(), server.url("/policy/links.html")) << "the page stays";
  EXPECT_STREQ(webkit_web_view_get_title(view()), "Liens") << "nothing replaced the page";
  if (!c.told) {
    EXPECT_EQ(noticeText(harness->top()), "");
  }

  // A mail link in a fresh page does reach the desktop: whatever the case handed over came first.
  openLinks();
  clickOn("tel");
  ASSERT_TRUE(waitHandedOver("mail tel:+33100000000\n")) << "recorded: " << handedOver().substr(0, 200);
  EXPECT_EQ(handedOver(), std::string(c.expected) + "mail tel:+33100000000\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Unopened,
    ::testing::Values(UnopenedCase{"ASchemeNoPageMayHandOver", "smb", "", true},
                      UnopenedCase{"ASchemeNoApplicationTakes", "unknown", "", true},
                      UnopenedCase{"AnAddressTooLongForTheDesktop", "standin-long", "", true},
                      UnopenedCase{"AMailTooLongGoesWithoutItsBody", "mail-long",
                                   "mail mailto:atelier@example.org?subject=Bonjour\n", false}),
    [](const auto& info) { return std::string(info.param.what); });

using NewWindows = SitePolicy;

TEST_F(NewWindows, OneClickOpensOneWindowWhateverThePageAsks) {
  openLinks();
  clickOn("open-many");
  ASSERT_TRUE(server.waitForBeacon("/policy/popup.html"));
  test::runUntil([] { return false; }, 1s);
  EXPECT_EQ(harness->app->popups().size(), 1u);
  EXPECT_EQ(visibleWindows(), 2u);
  EXPECT_EQ(server.requestsFor("/policy/popup.html").size(), 1u);

  // A new page's click opens its own.
  openLinks();
  clickOn("open-other");
  EXPECT_TRUE(test::runUntil([&] { return harness->app->popups().size() == 2u; }));
}

TEST_F(NewWindows, RequestsToTheSiteLoadInTheScreenWithHistory) {
  for (const auto& [id, path] : {std::pair{"blank-site", "/app-home/second.html"}, {"open-site", "/app-home/third.html"}}) {
    SCOPED_TRACE(id);
    openLinks();
    const std::size_t seen = server.beacons(path);
    clickOn(id);
    ASSERT_TRUE(server.waitForBeacon(path, seen));
    EXPECT_EQ(uri(), server.url(path));
    EXPECT_EQ(harness->stack().size(), 1u) << "only the home button adds screens";
    EXPECT_EQ(visibleWindows(), 1u);
    EXPECT_TRUE(webkit_web_view_can_go_back(view()));
  }
}

TEST_F(NewWindows, AScriptsWindowToAnotherSiteIsAPopupRelatedToItsOpenerThatClosesItself) {
  openLinks();
  clickOn("open-other");
  ASSERT_TRUE(test::runUntil([&] { return harness->app->popups().size() == 1u && visibleWindows() == 2u; }));
  PopupWindow& popup = *harness->app->popups().front();
  EXPECT_EQ(popup.get_transient_for(), harness->app->window());
  ASSERT_TRUE(server.waitForBeacon("/policy/popup.html"));
  EXPECT_EQ(std::string(popup.get_title()), "localhost");
  // The pop-up reached its opener, which heard it.
  EXPECT_TRUE(server.waitForBeacon("/message/connecte"));
  EXPECT_EQ(uri(), server.url("/policy/links.html")) << "the opener stays where it was";

  auto popupViews = test::findByType(popup, WEBKIT_TYPE_WEB_VIEW);
  ASSERT_EQ(popupViews.size(), 1u);
  clickOn(WEBKIT_WEB_VIEW(popupViews[0]->gobj()), "done");
  EXPECT_TRUE(test::runUntil([&] { return harness->app->popups().empty() && visibleWindows() == 1u; }));
}

using OtherSite = SitePolicy;

TEST_F(OtherSite, TheStripNamesTheOtherSiteHandsItToTheBrowserAndGoesOnTheWayBack) {
  openLinks();
  Gtk::Widget& strip = harness->named(harness->top(), "other-site-strip");
  EXPECT_FALSE(strip.get_visible());

  clickOn("to-other");
  ASSERT_TRUE(server.waitForBeacon("/policy/elsewhere.html"));
  ASSERT_TRUE(test::runUntil([&] { return strip.get_visible(); }));
  const std::string address = other("/policy/elsewhere.html");
  EXPECT_EQ(uri(), address) << "the page stays in the window";
  EXPECT_EQ(std::string(dynamic_cast<Gtk::Label&>(harness->named(strip, "other-site-host")).get_text()), "localhost");
  EXPECT_TRUE(harness->named(strip, "other-site-insecure").get_visible()) << "plain http says so";
  EXPECT_EQ(std::string(strip.get_tooltip_text()), address);

  test::click(harness->named(strip, "open-in-browser-button"));
  ASSERT_TRUE(waitHandedOver("browser " + address + "\n"));

  harness->press("back-button");
  ASSERT_TRUE(test::runUntil([&] { return uri() == server.url("/policy/links.html"); }));
  EXPECT_TRUE(test::runUntil([&] { return !strip.get_visible(); }));
}

// What the other-site strip says of a window: the host it names, or nothing while it is hidden.
std::string stripHost(Gtk::Widget& root) {
  Gtk::Widget* strip = test::findByName(root, "other-site-strip");
  if (!strip || !strip->get_visible()) return "";
  return dynamic_cast<Gtk::Label&>(*test::findByName(*strip, "other-site-host")).get_text();
}

struct StripCase {
  const char* what;
  const char* page;    // loaded first; OTHER/… is another site's, anything else the site's
  const char* action;  // run in that page as the user's, OTHER written for the other site; or nullptr
  const char* fake;    // the beacon of the form the window ends at, or nullptr
  const char* ends;    // how the address the window ends at begins, OTHER written for the other site
  const char* host;    // what the strip must name at the end, "" for hidden
};

class TheStrip : public SitePolicy, public ::testing::WithParamInterface<StripCase> {
 protected:
  std::string withOther(std::string text) {
    for (auto at = text.find("OTHER"); at != std::string::npos; at = text.find("OTHER")) {
      text.replace(at, 5, other(""));
    }
    return text;
  }
};

// The strip names whose page the main window shows, whatever its address looks like: a page
// another site made under an address without a host is that site's, never the site's own.
TEST_P(TheStrip, NamesTheOriginOfThePageTheWindowShows) {
  const StripCase& c = GetParam();
  const std::string page = withOther(c.page);
  const std::size_t fakes = c.fake ? server.beacons(c.fake) : 0;
  webkit_web_view_load_uri(view(), page.rfind("http", 0) == 0 ? page.c_str() : server.url(page).c_str());
  if (c.action) {
    const std::string path = page.substr(page.find('/', page.find("//") == std::string::npos ? 0 : page.find("//") + 2));
    ASSERT_TRUE(server.waitForBeacon(path.substr(0, path.find('?'))));
    runInPage(view(), withOther(c.action));
  }
  if (c.fake) {
    ASSERT_TRUE(server.waitForBeacon(c.fake, fakes)) << "at " << uri();
  }
  ASSERT_TRUE(test::runUntil([&] { return uri().rfind(withOther(c.ends), 0) == 0; })) << "at " << uri();
  // Whatever the page did has settled: pop-ups that close have closed.
  EXPECT_TRUE(test::runUntil([&] { return visibleWindows() == 1u && stripHost(harness->top()) == c.host; }, 10s))
      << "the strip names \"" << stripHost(harness->top()) << "\" at " << uri();
}

INSTANTIATE_TEST_SUITE_P(
    Table, TheStrip,
    ::testing::Values(
        StripCase{"AnotherSitesBlobPage", "OTHER/hostile/fake-login.html?to=blob", nullptr, "/fake/blob:", "blob:", "localhost"},
        StripCase{"AnotherSitesBlankPage", "OTHER/hostile/fake-login.html?to=blank", nullptr, nullptr, "about:blank",
                  "localhost"},
        StripCase{"APopupPointsItsOpenerAtABlobPage", "/policy/links.html",
                  "window.open('OTHER/hostile/fake-login.html?opener=blob')", "/fake/blob:", "blob:", "localhost"},
        StripCase{"TheSitesOwnBlankPage", "/policy/links.html", "location.href = 'about:blank'", nullptr, "about:blank", ""}),
    [](const auto& info) { return std::string(info.param.what); });

using PopupStrip = SitePolicy;

// A pop-up says whose page it shows as the main window does, a blank one written by another site
// included.
TEST_F(PopupStrip, MarksAPopupThatAnotherSiteWroteIntoABlankPage) {
  webkit_web_view_load_uri(view(), other("/hostile/fake-login.html").c_str());
  ASSERT_TRUE(server.waitForBeacon("/hostile/fake-login.html"));
  clickOn("write-blank");
  ASSERT_TRUE(test::runUntil([&] { return harness->app->popups().size() == 1u; })) << "no pop-up";
  auto views = test::findByType(*harness->app->popups().front(), WEBKIT_TYPE_WEB_VIEW);
  ASSERT_EQ(views.size(), 1u);
  auto* popupView = WEBKIT_WEB_VIEW(views[0]->gobj());
  ASSERT_TRUE(test::runUntil([&] {
    const char* title = webkit_web_view_get_title(popupView);
    return title && std::string(title) == "Connexion Tessaline";
  })) << "the page never wrote its form";
  EXPECT_TRUE(test::runUntil([&] { return stripHost(*harness->app->popups().front()) == "localhost"; }))
      << "the pop-up's strip names \"" << stripHost(*harness->app->popups().front()) << "\"";
}

}  // namespace
}  // namespace tessaline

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
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\n"
                                               "x-scheme-handler/mailto=standin-mail.desktop\n"
                                               "x-scheme-handler/tel=standin-mail.desktop\n"
                                               "x-scheme-handler/http=standin-browser.desktop\n"
                                               "x-scheme-handler/https=standin-browser.desktop\n"
                                               "x-scheme-handler/file=standin-files.desktop\n";
    WebKitAppFixture::SetUpTestSuite();
  }

  void SetUp() override {
    g_unlink(record.string().c_str());
    start();
    ASSERT_TRUE(server.waitForBeacon("/app-home/"));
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
    const std::string script = "document.getElementById('" + id + "').click(); true";
    bool done = false;
    webkit_web_view_evaluate_javascript(
        target, script.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; }, &done);
    // What the click set off has been asked of the window by the time the script returns.
    ASSERT_TRUE(test::runUntil([&] { return done; }));
    test::drainEvents();
  }
  void clickOn(const std::string& id) { clickOn(view(), id); }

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

using NewWindows = SitePolicy;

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

}  // namespace
}  // namespace tessaline

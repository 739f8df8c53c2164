// Where a page's links, new windows and other schemes lead, through a real WebKit view of the
// fixture site. The site is 127.0.0.1; the same server named localhost is another site. Stand-in
// desktop handlers (desktop entries and a mimeapps.list in the run's private XDG folders) record
// what they are handed.

#include "webkit_app_fixture.h"

#include "page_title.h"
#include "popup_window.h"
#include "xdotool.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <set>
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
  // The page's own beacon may come before its body is parsed: the element is waited for.
  void clickOn(WebKitWebView* target, const std::string& id) {
    ASSERT_TRUE(test::runUntil([&] {
      return test::evaluateScript(target, "document.getElementById('" + id + "') !== null") == "true";
    })) << "no element " << id << " in the page";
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

  // Moves the pointer onto the middle of the page's element, or of its first word for text. Every
  // window sits at the screen's corner under Xvfb, with no window manager to move it.
  void pointAt(const std::string& id) { pointAt(view(), id); }
  void pointAt(WebKitWebView* target, const std::string& id) {
    const std::string where =
        test::evaluateScript(target, "(function () { var r = document.getElementById('" + id +
                                         "').getBoundingClientRect(); return Math.round(r.left + Math.min(r.width / 2, "
                                         "30)) + ' ' + Math.round(r.top + r.height / 2); })()");
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(where.c_str(), "%d %d", &x, &y), 2) << where;
    graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0), inWindow;
    ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(target), GTK_WIDGET(gtk_widget_get_root(GTK_WIDGET(target))),
                                         &origin, &inWindow));
    ASSERT_TRUE(test::xdotool("mousemove " + std::to_string(static_cast<int>(inWindow.x) + x) + " " +
                              std::to_string(static_cast<int>(inWindow.y) + y)));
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

// A link that starts a desktop application. The site's pages hand it over at once; another site's
// page (the links page from localhost) first has the bar above the page ask the user, who answers
// with the pointer, through the X server.
class HandOffQuestion : public SitePolicy {
 protected:
  void SetUp() override {
    SitePolicy::SetUp();
    ASSERT_TRUE(test::runUntil([&] { return harness->app->window()->get_mapped(); }));
  }

  // The links page as the site's ("SITE") or another site's ("OTHER"), or a data: page, whose
  // origin nobody can tell.
  std::string addressOf(const std::string& page) {
    if (page == "SITE") return server.url("/policy/links.html");
    if (page == "OTHER") return other("/policy/links.html");
    return page;
  }
  void openPage(const std::string& page) {
    if (page == "SITE" || page == "OTHER") {
      const std::size_t seen = server.beacons("/policy/links.html");
      webkit_web_view_load_uri(view(), addressOf(page).c_str());
      ASSERT_TRUE(server.waitForBeacon("/policy/links.html", seen)) << "at " << uri();
      return;
    }
    // From a page that has no origin either. The window asks a page without an address's origin
    // whose it is as its load starts, and the page still on the screen then, when the site's,
    // answers for it: the window would take the new page for the site's.
    webkit_web_view_load_uri(view(), "data:text/html,%3Ctitle%3EVide%3C/title%3E");
    ASSERT_TRUE(test::runUntil([&] { return test::pageTitle(view()) == "Vide"; })) << "at " << uri();
    webkit_web_view_load_uri(view(), page.c_str());
    ASSERT_TRUE(test::runUntil([&] { return test::pageTitle(view()) == "Données"; })) << "at " << uri();
  }

  // The pointer comes in from elsewhere first: without a window manager GTK takes its events once
  // it has seen it move inside, and a window that closed over it leaves GTK waiting for a move.
  static void pointerIn() {
    ASSERT_TRUE(test::xdotool("mousemove 10 300"));
    test::runUntil([] { return false; }, 150ms);
    ASSERT_TRUE(test::xdotool("mousemove 20 310"));
    test::runUntil([] { return false; }, 150ms);
  }

  // The user's click on the page's link.
  void pressLink(WebKitWebView* target, const std::string& id) {
    ASSERT_TRUE(test::runUntil([&] {
      return test::evaluateScript(target, "(function () { var e = document.getElementById('" + id +
                                              "'); if (!e) return false; e.scrollIntoView({block: 'center'}); "
                                              "return true; })()") == "true";
    })) << "no element " << id << " in the page";
    pointerIn();
    pointAt(target, id);
    test::runUntil([] { return false; }, 150ms);
    ASSERT_TRUE(test::xdotool("click 1"));
  }

  // The user's click on one of the window's buttons, in its middle.
  static void pressButton(Gtk::Widget& button) {
    ASSERT_TRUE(test::runUntil([&] { return button.get_mapped() && button.get_width() > 0; }));
    graphene_point_t middle = GRAPHENE_POINT_INIT(button.get_width() / 2.0f, button.get_height() / 2.0f), inWindow;
    ASSERT_TRUE(gtk_widget_compute_point(button.gobj(), GTK_WIDGET(button.get_root()->gobj()), &middle, &inWindow));
    pointerIn();
    const std::string x = std::to_string(std::lround(inWindow.x)), y = std::to_string(std::lround(inWindow.y));
    ASSERT_TRUE(test::xdotool("mousemove " + x + " " + y));
    test::runUntil([] { return false; }, 150ms);
    ASSERT_TRUE(test::xdotool("click 1"));
  }

  static Gtk::Widget* questionBar(Gtk::Widget& window) {
    Gtk::Widget* bar = test::findByName(window, "hand-off-bar");
    return bar && bar->get_visible() ? bar : nullptr;
  }
  static std::string textOf(Gtk::Widget& bar, const std::string& name) {
    Gtk::Widget* label = test::findByName(bar, name);
    return label ? std::string(dynamic_cast<Gtk::Label&>(*label).get_text()) : "(no " + name + ")";
  }
  // "Ouvrir" only takes a click once the question has been on the screen a moment.
  static void pressOpen(Gtk::Widget& bar) {
    Gtk::Widget& open = *test::findByName(bar, "hand-off-open");
    ASSERT_TRUE(test::runUntil([&] { return open.get_sensitive(); }));
    pressButton(open);
  }
};

enum class Answer { none, cancel, open, leave };

struct QuestionCase {
  const char* what;
  const char* page;      // see addressOf()
  const char* link;      // clicked by the user
  Answer answer;         // the user's, or leave: the page loads another instead
  const char* question;  // nullptr: no question may show
  const char* detail;    // its second line
  const char* expected;  // what the stand-ins record
  bool told;             // the window says that nothing can open the link
};

void PrintTo(const QuestionCase& c, std::ostream* os) { *os << c.what; }

// A page the user opened that has no origin to name: not the site's, whatever window shows it.
constexpr const char* kDataPage =
    "data:text/html;charset=utf-8,%3Ctitle%3EDonn%C3%A9es%3C/title%3E"
    "%3Ca id=standin href=x-standin:payload?arg=--x%3EOuvrir%20l%E2%80%99outil%3C/a%3E";

class HandOffQuestions : public HandOffQuestion, public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(HandOffQuestions, AnotherSitesPageStartsAnApplicationOnlyIfTheUserSaysSo) {
  const QuestionCase& c = GetParam();
  openPage(c.page);
  pressLink(view(), c.link);
  Gtk::Widget& screen = harness->top();
  // The site's own hand-off has been made by the time its stand-in records it.
  if (!c.question && *c.expected) {
    ASSERT_TRUE(waitHandedOver(c.expected)) << "recorded: " << handedOver();
  }
  const bool asked = test::runUntil([&] { return questionBar(screen) != nullptr; }, c.question ? 20s : 1s);
  EXPECT_EQ(asked, c.question != nullptr) << "recorded: " << handedOver();
  if (asked && c.question) {
    Gtk::Widget& bar = *questionBar(screen);
    EXPECT_EQ(textOf(bar, "hand-off-question"), c.question);
    EXPECT_EQ(textOf(bar, "hand-off-detail"), c.detail);
    EXPECT_FALSE(test::findByName(bar, "hand-off-open")->get_sensitive()) << "a click meant for the page could open it";
    // Nothing goes to the desktop while the question waits.
    test::runUntil([] { return false; }, 500ms);
    EXPECT_EQ(handedOver(), "");
    switch (c.answer) {
      case Answer::cancel: pressButton(*test::findByName(bar, "hand-off-cancel")); break;
      case Answer::open: pressOpen(bar); break;
      case Answer::leave: openPage(c.page); break;
      case Answer::none: break;
    }
    EXPECT_TRUE(test::runUntil([&] { return questionBar(screen) == nullptr; })) << "the question stays";
    if (*c.expected) {
      EXPECT_TRUE(waitHandedOver(c.expected)) << "recorded: " << handedOver();
    }
  }
  if (c.told) {
    EXPECT_TRUE(test::runUntil([&] { return !noticeText(screen).empty(); })) << "nothing told the user";
    EXPECT_EQ(noticeText(screen), "Aucune application ne peut ouvrir ce lien.");
  }
  EXPECT_EQ(uri(), addressOf(c.page)) << "the page stays";

  // A mail link of the site's, which reaches the desktop: whatever the case handed over came
  // first, and once.
  openLinks();
  pressLink(view(), "tel");
  ASSERT_TRUE(waitHandedOver("mail tel:+33100000000\n")) << "recorded: " << handedOver();
  EXPECT_EQ(handedOver(), std::string(c.expected) + "mail tel:+33100000000\n");
  EXPECT_EQ(questionBar(screen), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HandOffQuestions,
    ::testing::Values(
        QuestionCase{"AnotherSiteIsAskedAndTheUserCancels", "OTHER", "standin", Answer::cancel,
                     "Ouvrir ce lien avec standin-long ?", "Lien x-standin: demandé par localhost", "", false},
        QuestionCase{"AnotherSiteIsAskedAndTheUserOpens", "OTHER", "standin", Answer::open,
                     "Ouvrir ce lien avec standin-long ?", "Lien x-standin: demandé par localhost",
                     "long x-standin:payload?arg=--x\n", false},
        QuestionCase{"AnotherSitesMailLinkIsAskedToo", "OTHER", "mail", Answer::open, "Ouvrir ce lien avec standin-mail ?",
                     "Lien mailto: demandé par localhost", "mail mailto:atelier@example.org\n", false},
        QuestionCase{"AQuestionGoesWithItsPage", "OTHER", "standin", Answer::leave, "Ouvrir ce lien avec standin-long ?",
                     "Lien x-standin: demandé par localhost", "", false},
        QuestionCase{"APageOfUnknownOriginIsAsked", kDataPage, "standin", Answer::cancel,
                     "Ouvrir ce lien avec standin-long ?", "Lien x-standin: demandé par une page d’origine inconnue", "",
                     false},
        QuestionCase{"TheSitesOwnPageIsNotAsked", "SITE", "standin", Answer::none, nullptr, "",
                     "long x-standin:payload?arg=--x\n", false},
        QuestionCase{"ASchemeNoApplicationTakesIsToldNotAsked", "OTHER", "unknown", Answer::none, nullptr, "", "", true}),
    [](const auto& info) { return std::string(info.param.what); });

using HandOffInPopups = HandOffQuestion;

// Another site's pop-up asks in its own window, over its own page.
TEST_F(HandOffInPopups, APopupOfAnotherSiteAsksInItsOwnWindow) {
  openLinks();
  pressLink(view(), "open-other");
  ASSERT_TRUE(test::runUntil([&] { return harness->app->popups().size() == 1u && visibleWindows() == 2u; }));
  ASSERT_TRUE(server.waitForBeacon("/policy/popup.html"));
  PopupWindow& popup = *harness->app->popups().front();
  ASSERT_TRUE(test::runUntil([&] { return popup.get_mapped(); }));
  auto views = test::findByType(popup, WEBKIT_TYPE_WEB_VIEW);
  ASSERT_EQ(views.size(), 1u);
  pressLink(WEBKIT_WEB_VIEW(views[0]->gobj()), "standin");

  ASSERT_TRUE(test::runUntil([&] { return questionBar(popup) != nullptr; })) << "recorded: " << handedOver();
  EXPECT_EQ(textOf(*questionBar(popup), "hand-off-question"), "Ouvrir ce lien avec standin-long ?");
  EXPECT_EQ(questionBar(harness->top()), nullptr) << "the main window's page asked nothing";
  test::runUntil([] { return false; }, 500ms);
  EXPECT_EQ(handedOver(), "");
  pressOpen(*questionBar(popup));
  ASSERT_TRUE(waitHandedOver("long x-standin:payload?arg=--x\n"));
  test::runUntil([] { return false; }, 500ms);
  EXPECT_EQ(handedOver(), "long x-standin:payload?arg=--x\n");
  EXPECT_EQ(questionBar(popup), nullptr);
}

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
  // Named once its page has committed, which WebKit may tell after the page's own request.
  EXPECT_TRUE(test::runUntil([&] { return std::string(popup.get_title()) == "localhost"; }))
      << "the pop-up is titled \"" << std::string(popup.get_title()) << "\"";
  // The pop-up reached its opener, which heard it.
  EXPECT_TRUE(server.waitForBeacon("/message/connecte"));
  EXPECT_EQ(uri(), server.url("/policy/links.html")) << "the opener stays where it was";

  auto popupViews = test::findByType(popup, WEBKIT_TYPE_WEB_VIEW);
  ASSERT_EQ(popupViews.size(), 1u);
  clickOn(WEBKIT_WEB_VIEW(popupViews[0]->gobj()), "done");
  EXPECT_TRUE(test::runUntil([&] { return harness->app->popups().empty() && visibleWindows() == 1u; }));
}

// As from the main window: Ctrl+W closes the pop-up alone, Ctrl+Q quits.
TEST_F(NewWindows, ClosingAndQuittingKeysWorkFromAPopup) {
  struct Case {
    const char* keys;
    bool mainWindowStays;
  };
  for (const Case& c : {Case{"ctrl+w", true}, Case{"ctrl+q", false}}) {
    SCOPED_TRACE(c.keys);
    openLinks();
    clickOn("open-other");
    ASSERT_TRUE(test::runUntil([&] { return harness->app->popups().size() == 1u && visibleWindows() == 2u; }));
    PopupWindow& popup = *harness->app->popups().front();
    ASSERT_TRUE(test::runUntil([&] { return popup.get_mapped(); }));
    // Without a window manager, X gives the keyboard to the window under the pointer: the
    // pop-up, which lies over the main window's corner. GNOME's compositor gives it to the
    // pop-up as it opens, wherever the pointer is.
    ASSERT_TRUE(test::pointerOnto(popup, 40, 300));
    ASSERT_TRUE(test::runUntil([&] { return popup.is_active(); })) << "the pop-up has the keyboard";
    ASSERT_TRUE(test::pressKeys(c.keys));
    if (c.mainWindowStays) {
      EXPECT_TRUE(test::runUntil([&] { return harness->app->popups().empty(); }));
      test::runUntil([] { return false; }, 300ms);
      EXPECT_TRUE(harness->app->window()->get_visible()) << "the main window stays open";
      EXPECT_EQ(visibleWindows(), 1u);
    } else {
      // The main window closed leaves the application, which then ends, its pop-ups with it.
      EXPECT_TRUE(test::runUntil([&] { return harness->app->get_windows().empty(); }));
    }
  }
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

// What the pointer shows and offers over the page: the hovered link's target and the page's
// context menu, through the X server as the user's pointer reaches them.
class PointerOnPage : public SitePolicy {
 protected:
  static void SetUpTestSuite() {
    SitePolicy::SetUpTestSuite();
    downloads = fs::path(g_get_user_config_dir()).parent_path() / "Téléchargements";
    fs::create_directories(downloads);
    std::ofstream(fs::path(g_get_user_config_dir()) / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
    g_reload_user_special_dirs_cache();
  }

  void SetUp() override {
    SitePolicy::SetUp();
    ASSERT_TRUE(test::runUntil([&] { return harness->app->window()->get_mapped(); }));
    const std::size_t seen = server.beacons("/policy/menus.html");
    webkit_web_view_load_uri(view(), server.url("/policy/menus.html").c_str());
    ASSERT_TRUE(server.waitForBeacon("/policy/menus.html", seen));
    // Without a window manager GTK takes the pointer's events once it has seen it move inside.
    ASSERT_TRUE(test::xdotool("mousemove 10 300"));
    test::runUntil([] { return false; }, 200ms);
    ASSERT_TRUE(test::xdotool("mousemove 200 400"));
    test::runUntil([] { return false; }, 200ms);
  }

  std::string evaluate(const std::string& script) { return test::evaluateScript(view(), script); }

  Gtk::Label& linkTarget() { return dynamic_cast<Gtk::Label&>(harness->named(harness->top(), "link-target")); }

  // What the context menu held after the program had its say, and the menu itself as shown.
  struct Menu {
    std::vector<WebKitContextMenuAction> actions;
    std::vector<GAction*> gactions;
    Gtk::Widget* shown = nullptr;
    std::vector<std::string> labels;
    // The names of the items' actions: the program's own items are told apart by them.
    std::vector<std::string> names;
    ~Menu() {
      for (GAction* action : gactions) {
        if (action) g_object_unref(action);
      }
    }
    std::size_t count(WebKitContextMenuAction action) const { return std::count(actions.begin(), actions.end(), action); }
    GAction* gaction(WebKitContextMenuAction action) const {
      for (std::size_t i = 0; i < actions.size(); ++i) {
        if (actions[i] == action) return gactions[i];
      }
      return nullptr;
    }
    // The program's own item whose action has this name ("open-elsewhere", "save-as").
    GAction* named(const std::string& name) const {
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return gactions[i];
      }
      return nullptr;
    }
  };

  // A right click on the element; the menu stays open until closeMenu().
  void openMenuOn(const std::string& id, Menu& menu) {
    const gulong handler = g_signal_connect(
        view(), "context-menu",
        G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* items, WebKitHitTestResult*, gpointer data) -> gboolean {
          auto* menu = static_cast<Menu*>(data);
          for (GList* entry = webkit_context_menu_get_items(items); entry; entry = entry->next) {
            auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
            menu->actions.push_back(webkit_context_menu_item_get_stock_action(item));
            GAction* action = webkit_context_menu_item_get_gaction(item);
            menu->gactions.push_back(action ? G_ACTION(g_object_ref(action)) : nullptr);
            menu->names.push_back(action ? g_action_get_name(action) : "");
          }
          return FALSE;
        }),
        &menu);
    // From elsewhere first: a window that closed over the pointer leaves GTK waiting for it to move.
    ASSERT_TRUE(test::xdotool("mousemove 10 300"));
    test::runUntil([] { return false; }, 100ms);
    pointAt(id);
    test::runUntil([] { return false; }, 200ms);
    ASSERT_TRUE(test::xdotool("click 3"));
    const bool shown = test::runUntil([&] {
      auto popovers = test::findByType(*Glib::wrap(GTK_WIDGET(view())), GTK_TYPE_POPOVER);
      for (Gtk::Widget* popover : popovers) {
        if (popover->get_mapped()) menu.shown = popover;
      }
      return menu.shown != nullptr;
    });
    g_signal_handler_disconnect(view(), handler);
    ASSERT_TRUE(shown) << "no menu on " << id;
    test::drainEvents();
    menu.labels = test::visibleLabels(*menu.shown);
    // Each item once.
    std::set<std::string> distinct(menu.labels.begin(), menu.labels.end());
    EXPECT_EQ(distinct.size(), menu.labels.size()) << ::testing::PrintToString(menu.labels);
    EXPECT_EQ(menu.count(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT), 0u);
    EXPECT_EQ(menu.count(WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW), 0u);
  }
  void closeMenu(Menu& menu) {
    if (menu.shown) gtk_popover_popdown(GTK_POPOVER(menu.shown->gobj()));
    test::drainEvents();
  }
  static bool has(const Menu& menu, const std::string& label) {
    return std::find(menu.labels.begin(), menu.labels.end(), label) != menu.labels.end();
  }

  static std::vector<Gtk::Window*> fileChoosers() {
    std::vector<Gtk::Window*> found;
    for (auto* window : Gtk::Window::list_toplevels()) {
      if (window->get_visible() && GTK_IS_FILE_CHOOSER(window->gobj())) found.push_back(window);
    }
    return found;
  }

  static inline fs::path downloads;
};

using LinkTargets = PointerOnPage;
using PageMenus = PointerOnPage;

TEST_F(LinkTargets, TheLabelTellsWhereTheHoveredLinkLeadsAndNamesAnotherSite) {
  Gtk::Label& label = linkTarget();
  EXPECT_FALSE(label.get_visible());
  const std::string port = std::to_string(server.port());
  const struct {
    const char* id;
    std::string text;
  } rows[] = {
      {"to-site", "127.0.0.1:" + port + "/app-home/second.html"},
      {"to-other", "Autre site : localhost:" + port + "/policy/elsewhere.html"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    pointAt(row.id);
    ASSERT_TRUE(test::runUntil([&] { return label.get_visible() && std::string(label.get_text()) == row.text; }))
        << "label says \"" << std::string(label.get_text()) << "\"";
  }
  // On the page's edge, over the page and above the bottom bar, out of the keyboard's way.
  Gtk::Widget& page = harness->named(harness->top(), "page-area");
  Gtk::Widget& bottomBar = harness->named(harness->top(), "bottom-bar");
  ASSERT_TRUE(test::runUntil([&] { return label.get_mapped() && label.get_height() > 0; }));
  graphene_rect_t inPage, barInScreen, labelInScreen;
  ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(label.gobj()), page.gobj(), &inPage));
  EXPECT_EQ(inPage.origin.x, 0);
  EXPECT_EQ(inPage.origin.y + inPage.size.height, page.get_height());
  ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(label.gobj()), GTK_WIDGET(harness->top().gobj()), &labelInScreen));
  ASSERT_TRUE(gtk_widget_compute_bounds(bottomBar.gobj(), GTK_WIDGET(harness->top().gobj()), &barInScreen));
  EXPECT_LE(labelInScreen.origin.y + labelInScreen.size.height, barInScreen.origin.y);
  EXPECT_FALSE(label.get_focusable());
  EXPECT_FALSE(label.get_can_target());

  // Off the link, and the label goes.
  pointAt("words");
  EXPECT_TRUE(test::runUntil([&] { return !label.get_visible(); }));
}

TEST_F(PageMenus, ALinkToTheSiteOffersOneWayToOpenIt) {
  Menu menu;
  openMenuOn("to-site", menu);
  EXPECT_EQ(menu.count(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK), 1u);
  EXPECT_EQ(menu.count(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW), 0u);
  EXPECT_EQ(menu.count(WEBKIT_CONTEXT_MENU_ACTION_CUSTOM), 0u) << "nothing of the program's own is needed";
  EXPECT_EQ(menu.count(WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK), 1u);
  EXPECT_EQ(menu.count(WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD), 1u);
  closeMenu(menu);
}

TEST_F(PageMenus, ALinkToAnotherSiteOpensInTheBrowserFromTheMenu) {
  Menu menu;
  openMenuOn("to-other", menu);
  EXPECT_EQ(menu.count(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK), 1u);
  EXPECT_EQ(menu.count(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW), 0u);
  ASSERT_EQ(menu.count(WEBKIT_CONTEXT_MENU_ACTION_CUSTOM), 1u);
  EXPECT_TRUE(has(menu, "Ouvrir le lien dans le navigateur")) << ::testing::PrintToString(menu.labels);
  const std::string address = other("/policy/elsewhere.html");
  g_action_activate(menu.named("open-elsewhere"), g_variant_new_string(address.c_str()));
  EXPECT_TRUE(waitHandedOver("browser " + address + "\n"));
  closeMenu(menu);
}

TEST_F(PageMenus, SelectedTextOffersOnlyWhatWebKitTranslates) {
  evaluate("var range = document.createRange(); range.selectNodeContents(document.getElementById('words'));"
           "getSelection().removeAllRanges(); getSelection().addRange(range); true");
  Menu menu;
  openMenuOn("words", menu);
  EXPECT_EQ(menu.count(WEBKIT_CONTEXT_MENU_ACTION_COPY), 1u);
  EXPECT_EQ(menu.count(WEBKIT_CONTEXT_MENU_ACTION_CUSTOM), 0u) << "such as the untranslated link with highlight";
  for (const std::string& label : menu.labels) EXPECT_EQ(label.find("Highlight"), std::string::npos) << label;
  closeMenu(menu);
}

// The open file dialog is read and answered through GtkFileChooser and GtkDialog, which GTK 4.10
// and later mark deprecated with nothing that reads a dialog another part of the program opened.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
TEST_F(PageMenus, AnImageOpensAsALinkToItWouldAndIsSavedWhereTheUserSays) {
  const std::string image = server.url("/policy/picture.svg");
  const fs::path saved = downloads / "picture.svg";
  fs::remove(saved);
  {
    Menu menu;
    openMenuOn("picture", menu);
    EXPECT_EQ(menu.count(WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW), 0u);
    // Opening it and saving it where the user says are the program's own items, each once.
    ASSERT_EQ(menu.count(WEBKIT_CONTEXT_MENU_ACTION_CUSTOM), 2u);
    EXPECT_TRUE(has(menu, "Ouvrir l’image")) << ::testing::PrintToString(menu.labels);
    EXPECT_TRUE(has(menu, "Enregistrer l’image sous…")) << ::testing::PrintToString(menu.labels);
    EXPECT_EQ(menu.count(WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK), 0u);
    ASSERT_NE(menu.named("save-as"), nullptr);

    // Saving asks where, in the download folder, under the image's name; nothing is written
    // before the answer.
    g_action_activate(menu.named("save-as"), g_variant_new_string(image.c_str()));
    ASSERT_TRUE(test::runUntil([&] { return fileChoosers().size() == 1; })) << "no file dialog";
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(fileChoosers()[0]->gobj());
    GFile* folder = nullptr;
    test::runUntil([&] { return (folder = gtk_file_chooser_get_current_folder(chooser)) != nullptr; }, 5s);
    ASSERT_NE(folder, nullptr);
    gchar* folderPath = g_file_get_path(folder);
    EXPECT_EQ(fs::path(folderPath), downloads);
    g_free(folderPath);
    g_object_unref(folder);
    gchar* name = gtk_file_chooser_get_current_name(chooser);
    EXPECT_STREQ(name, "picture.svg");
    g_free(name);
    EXPECT_FALSE(fs::exists(saved));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(test::runUntil([&] { return fs::exists(saved) && fs::file_size(saved) > 0; }));
    closeMenu(menu);
  }
  {
    // Saved again under the same name: the dialog asks before replacing, and until the user
    // says so the file stays as it was.
    std::ofstream(saved) << "le dessin de l'utilisateur";
    Menu menu;
    openMenuOn("picture", menu);
    g_action_activate(menu.named("save-as"), g_variant_new_string(image.c_str()));
    ASSERT_TRUE(test::runUntil([&] { return fileChoosers().size() == 1; })) << "no file dialog";
    Gtk::Window* chooser = fileChoosers()[0];
    ASSERT_TRUE(test::runUntil([&] {
      GFile* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser->gobj()));
      if (folder) g_object_unref(folder);
      return folder != nullptr;
    }));
    test::runUntil([] { return false; }, 300ms);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* save = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser->gobj()), GTK_RESPONSE_ACCEPT);
    G_GNUC_END_IGNORE_DEPRECATIONS
    ASSERT_NE(save, nullptr);
    const std::size_t before = visibleWindows();
    // The toolkit's own file chooser answers as its Save button would. Neither a pointer press on
    // that button nor Return through the X server reaches GTK 4.8's chooser here (it never takes
    // the keyboard without a window manager); what is tested is the program's side of the answer.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_dialog_response(GTK_DIALOG(chooser->gobj()), GTK_RESPONSE_ACCEPT);
    G_GNUC_END_IGNORE_DEPRECATIONS
    ASSERT_TRUE(test::runUntil([&] { return visibleWindows() > before; })) << "nothing asked before replacing";
    test::runUntil([] { return false; }, 500ms);
    std::ifstream in(saved);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "le dessin de l'utilisateur");
    // The user keeps the file: nothing is saved.
    for (auto* window : Gtk::Window::list_toplevels()) {
      if (window->get_visible() && window != harness->app->window() && window != chooser) window->close();
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_dialog_response(GTK_DIALOG(chooser->gobj()), GTK_RESPONSE_CANCEL);
    G_GNUC_END_IGNORE_DEPRECATIONS
    ASSERT_TRUE(test::runUntil([&] { return fileChoosers().empty(); }));
    closeMenu(menu);
  }
  // Opening it does what a link to the site's image does: it shows in the window.
  Menu menu;
  openMenuOn("picture", menu);
  g_action_activate(menu.named("open-elsewhere"), g_variant_new_string(image.c_str()));
  EXPECT_TRUE(test::runUntil([&] { return uri() == image; }));
  closeMenu(menu);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(downloads)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, std::set<std::string>{"picture.svg"}) << "no partial file stays behind";
}

// A menu opened on an image and closed without a choice marks nothing: a download the page then
// starts of the same image is the page's, saved as any other, not put to the user as their own
// "save as".
TEST_F(PageMenus, AMenuClosedWithoutAChoiceLeavesNoSaveAsBehind) {
  for (const auto& entry : fs::directory_iterator(downloads)) fs::remove_all(entry.path());
  {
    Menu menu;
    openMenuOn("picture", menu);
    ASSERT_NE(menu.named("save-as"), nullptr);
    closeMenu(menu);
  }
  evaluate("var a = document.createElement('a'); a.href = '/policy/picture.svg'; a.download = 'picture.svg';"
           "document.body.appendChild(a); a.click(); true");
  ASSERT_TRUE(test::runUntil([&] { return !fileChoosers().empty() || fs::exists(downloads / "picture.svg"); }))
      << "the download went nowhere";
  EXPECT_TRUE(fileChoosers().empty()) << "the page's download asked where, as the user's own would";
  for (auto* chooser : fileChoosers()) {
    gtk_dialog_response(GTK_DIALOG(chooser->gobj()), GTK_RESPONSE_CANCEL);
  }
}

G_GNUC_END_IGNORE_DEPRECATIONS

// WebKit's "open … in a new window" for a video or a sound does what a link to it would: the site's
// opens in the window, another site's goes to the browser.
TEST_F(PageMenus, AVideoOrASoundOpensAsALinkToItWould) {
  struct Case {
    const char* id;
    WebKitContextMenuAction replaced;
    const char* label;
    std::string target;
    bool inBrowser;
  };
  const Case cases[] = {
      {"video", WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW, "Ouvrir la vidéo", server.url("/media/short.webm"),
       false},
      {"other-video", WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW, "Ouvrir la vidéo dans le navigateur",
       other("/media/short.webm"), true},
      {"audio", WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW, "Ouvrir l’audio", server.url("/media/short.webm"),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::size_t seen = server.beacons("/policy/menus.html");
    webkit_web_view_load_uri(view(), server.url("/policy/menus.html").c_str());
    ASSERT_TRUE(server.waitForBeacon("/policy/menus.html", seen));
    // The element knows its media once its first data has come.
    ASSERT_TRUE(test::runUntil([&] {
      return evaluate("document.getElementById('" + std::string(c.id) + "').readyState >= 1") == "true";
    })) << "the media never loaded";
    Menu menu;
    openMenuOn(c.id, menu);
    EXPECT_EQ(menu.count(c.replaced), 0u);
    ASSERT_NE(menu.named("open-elsewhere"), nullptr) << ::testing::PrintToString(menu.labels);
    EXPECT_TRUE(has(menu, c.label)) << ::testing::PrintToString(menu.labels);
    g_action_activate(menu.named("open-elsewhere"), g_variant_new_string(c.target.c_str()));
    if (c.inBrowser) {
      EXPECT_TRUE(waitHandedOver("browser " + c.target + "\n"));
      EXPECT_EQ(uri(), server.url("/policy/menus.html")) << "the page stays";
    } else {
      EXPECT_TRUE(test::runUntil([&] { return uri() == c.target; })) << "at " << uri();
    }
    closeMenu(menu);
  }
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

void PrintTo(const StripCase& c, std::ostream* os) { *os << c.what; }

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
  // Whatever the page did has settled: pop-ups that close have closed. A blank page is whoever
  // made it's when WebKit gives it that origin; on a busy machine WebKit sometimes gives it an
  // opaque one instead, and then the strip says so, which is true: never the site's, never
  // unmarked.
  const std::string expected = c.host;
  const bool blank = std::string(c.ends) == "about:blank";
  auto truthful = [&] {
    const std::string shown = stripHost(harness->top());
    return shown == expected || (blank && shown == "Origine inconnue");
  };
  EXPECT_TRUE(test::runUntil([&] { return visibleWindows() == 1u && truthful(); }, 10s))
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

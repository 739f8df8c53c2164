// What a page asks of the user, through real WebKit views on the fixture site: permission
// requests in the permission bar, and script dialogs in the card over the page area.

#include "page_title.h"
#include "webkit_app_fixture.h"
#include "permission_bar.h"
#include "script_dialog_overlay.h"
#include "xdotool.h"

#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <functional>
#include <optional>
#include <vector>
#include <string>

namespace tessaline {
namespace {

using namespace std::chrono_literals;

class PageRequestsFixture : public test::WebKitAppFixture {
 protected:
  WebKitWebView* webView() { return webViewOf(harness->top()); }
  void openUrl(const std::string& url) { webkit_web_view_load_uri(webView(), url.c_str()); }
  std::string localhost(const std::string& path) const {
    return "http://localhost:" + std::to_string(server.port()) + path;
  }
  std::string title() { return test::pageTitle(webView()); }
  bool waitTitle(const std::string& expected, std::chrono::milliseconds timeout = 20s) {
    return test::waitForPageTitle([this] { return webView(); }, expected, timeout);
  }
  PermissionBar& bar() { return dynamic_cast<PermissionBar&>(harness->named(harness->top(), "permission-bar")); }
  ScriptDialogOverlay& dialog() {
    return dynamic_cast<ScriptDialogOverlay&>(harness->named(harness->top(), "script-dialog-overlay"));
  }
  void run(const std::string& script) {
    webkit_web_view_evaluate_javascript(webView(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // Opens the page and waits until the window has it: its own request for the beacon may reach the
  // server before WebKit has told the window that it committed, and a script sent meanwhile would
  // run in the page it replaces.
  void openAndWait(const std::string& url, const std::string& path) {
    const std::size_t seen = server.beacons(path);
    openUrl(url);
    ASSERT_TRUE(server.waitForBeacon(path, seen));
    ASSERT_TRUE(test::runUntil([&] {
      const char* uri = webkit_web_view_get_uri(webView());
      return uri && uri == url && !webkit_web_view_is_loading(webView());
    }));
  }
  void startOnPlainPage() {
    start();
    ASSERT_TRUE(server.waitForBeacon("/app-home/"));
    openUrl(server.url("/asks/plain.html"));
    ASSERT_TRUE(server.waitForBeacon("/asks/plain.html"));
  }
};

using PermissionPrompts = PageRequestsFixture;
using ScriptDialogs = PageRequestsFixture;

TEST_F(PermissionPrompts, TheTopPageIsAskedAndTheAnswerIsKeptForItsHost) {
  start();
  ASSERT_TRUE(server.waitForBeacon("/app-home/"));
  struct Row {
    bool onLocalhost;
    const char* host;
    const char* button;
    const char* result;
  };
  // 127.0.0.1 and localhost are different hosts: each is asked once.
  const Row rows[] = {
      {false, "127.0.0.1", "permission-refuse", "refusé"},
      {true, "localhost", "permission-allow", "autorisé"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    const std::string url = row.onLocalhost ? localhost("/asks/location.html") : server.url("/asks/location.html");
    openUrl(url);
    ASSERT_TRUE(test::runUntil([&] { return bar().asking(); }));
    EXPECT_TRUE(test::shownWithin(bar(), harness->top()));
    EXPECT_EQ(bar().question().get_text().raw(), std::string(row.host) + " souhaite connaître votre position");
    EXPECT_EQ(title(), "en attente") << "the page must wait for the user";
    harness->press(row.button);
    EXPECT_FALSE(bar().get_visible());
    // A position is not to be had here, but the page's error says whether it was refused.
    // The page's answer, once it has one: the title may pass through empty on its way there.
    ASSERT_TRUE(test::runUntil([&] { return title() == "refusé" || title() == "autorisé"; })) << title();
    EXPECT_EQ(title(), row.result);

    // The same page again is answered the same way without asking.
    const std::size_t loads = server.beacons("/asks/location.html");
    openUrl(url);
    ASSERT_TRUE(server.waitForBeacon("/asks/location.html", loads));
    EXPECT_TRUE(waitTitle(row.result));
    EXPECT_FALSE(bar().get_visible());
  }
}

TEST_F(PermissionPrompts, AFrameOfAnotherOriginIsRefusedWithoutAsking) {
  start();
  ASSERT_TRUE(server.waitForBeacon("/app-home/"));
  openUrl(server.url("/asks/frame.html"));
  ASSERT_TRUE(waitTitle("cadre : refusé"));
  EXPECT_FALSE(bar().get_visible());
  EXPECT_FALSE(bar().asking());
}

TEST_F(PermissionPrompts, AQuestionLeavesWithItsPageAndItsScreen) {
  start();
  ASSERT_TRUE(server.waitForBeacon("/app-home/"));
  openUrl(server.url("/asks/location.html"));
  ASSERT_TRUE(test::runUntil([&] { return bar().asking(); }));
  const std::size_t loads = server.beacons("/asks/plain.html");
  openUrl(server.url("/asks/plain.html"));
  ASSERT_TRUE(server.waitForBeacon("/asks/plain.html", loads));
  EXPECT_FALSE(bar().asking());
  EXPECT_FALSE(bar().get_visible());
  // Refused rather than kept: the next visit asks again.
  openUrl(server.url("/asks/location.html"));
  ASSERT_TRUE(test::runUntil([&] { return bar().asking(); }));

  // A screen that closes while it asks takes its question with it and answers nothing later.
  harness->press("home-button");
  ASSERT_EQ(harness->stack().size(), 2u);
  openUrl(server.url("/asks/location.html"));
  ASSERT_TRUE(test::runUntil([&] { return bar().asking(); }));
  // Back as the user asks it, one request at a time, until the screen closes: the first walks
  // the screen's page history, and how long that takes is the engine's.
  auto lastBack = std::chrono::steady_clock::now() - 1s;
  ASSERT_TRUE(test::runUntil([&] {
    if (harness->stack().size() == 1u) return true;
    const auto now = std::chrono::steady_clock::now();
    if (!webkit_web_view_is_loading(webView()) && now - lastBack > 700ms) {
      lastBack = now;
      harness->stack().requestBack();
    }
    return false;
  }));
  test::runUntil([] { return false; }, 300ms);
  EXPECT_TRUE(bar().asking()) << "the first screen's own question stays";
  harness->press("permission-refuse");
  ASSERT_TRUE(waitTitle("refusé"));
}

using WhosePage = PageRequestsFixture;

// What the other-site strip names, or "" while it is hidden.
std::string stripHost(Gtk::Widget& screen) {
  Gtk::Widget* strip = test::findByName(screen, "other-site-strip");
  if (!strip || !strip->get_visible()) return "";
  return dynamic_cast<Gtk::Label&>(*test::findByName(*strip, "other-site-host")).get_text();
}

// Another site's page sends the window towards an address of the site that never answers. Until
// that load commits, the page on screen is still the other site's, live, and everything the
// window says or grants goes by it: nothing is lent the site's name or the site's answers.
TEST_F(WhosePage, ALoadOfTheSitesAddressThatHasNotCommittedLendsThePageNothing) {
  start();
  ASSERT_TRUE(server.waitForBeacon("/app-home/"));
  webkit->allowSiteNotifications(server.url("/app-home/"), true);
  // The user lets the site know the position: an answer kept for the site's origin.
  openUrl(server.url("/asks/location.html"));
  ASSERT_TRUE(test::runUntil([&] { return bar().asking(); }));
  harness->press("permission-allow");
  ASSERT_TRUE(waitTitle("autorisé"));

  openAndWait(localhost("/asks/plain.html"), "/asks/plain.html");
  ASSERT_TRUE(test::runUntil([&] { return stripHost(harness->top()) == "localhost"; }));
  const std::string silent = server.url("/silent/connexion");
  run("window.open('" + silent + "'); true");
  ASSERT_TRUE(test::runUntil([&] {
    const char* uri = webkit_web_view_get_uri(webView());
    return uri && uri == silent;
  })) << "the site's address is never asked for";
  test::runUntil([] { return false; }, 300ms);
  EXPECT_EQ(stripHost(harness->top()), "localhost") << "the strip went with the address still loading";

  struct Check {
    const char* what;
    const char* script;
    std::function<bool()> asked;
    std::function<std::string()> named;
    const char* expected;
  };
  const Check checks[] = {
      {"a script dialog", "setTimeout(function () { alert('Bonjour'); }, 0)", [&] { return dialog().showing(); },
       [&] { return std::string(dialog().title().get_text()); }, "localhost indique"},
      {"the position, which the site was allowed",
       "navigator.geolocation.getCurrentPosition(function () {}, function () {}, { timeout: 3000 })",
       [&] { return bar().asking(); }, [&] { return std::string(bar().question().get_text()); },
       "localhost souhaite connaître votre position"},
  };
  for (const Check& check : checks) {
    SCOPED_TRACE(check.what);
    // Answered by the page on screen, which is still the other site's and still runs.
    ASSERT_EQ(test::evaluateScript(webView(), std::string(check.script) + "; location.host"),
              "localhost:" + std::to_string(server.port()));
    ASSERT_TRUE(test::runUntil(check.asked)) << "nothing asked the user";
    EXPECT_EQ(check.named(), check.expected);
    if (dialog().showing()) test::click(dialog().acceptButton());
    if (bar().asking()) harness->press("permission-refuse");
  }

  // Notifications are the site's alone, whatever address is loading.
  run("Notification.requestPermission().then(function (answer) { document.title = 'notifications : ' + answer; })");
  EXPECT_TRUE(waitTitle("notifications : denied"));
  EXPECT_EQ(stripHost(harness->top()), "localhost");
}

// A page cannot lose its name, nor borrow another's answers, by spoiling its own address: a bad
// escape leaves its host its host. Answers go by origin, so another port of the same host is
// asked afresh.
TEST_F(WhosePage, ABadEscapeInThePagesAddressLeavesItsNameAndAnswersItsOwn) {
  start();
  ASSERT_TRUE(server.waitForBeacon("/app-home/"));
  openAndWait(localhost("/asks/plain.html"), "/asks/plain.html");
  ASSERT_EQ(test::evaluateScript(webView(), "history.replaceState(null, '', '#%zz'); location.hash"), "#%zz");
  ASSERT_TRUE(test::runUntil([&] {
    const char* uri = webkit_web_view_get_uri(webView());
    return uri && std::string(uri).find("#%zz") != std::string::npos;
  })) << "at " << (webkit_web_view_get_uri(webView()) ? webkit_web_view_get_uri(webView()) : "nothing") << ", "
      << test::evaluateScript(webView(), "location.href");
  test::runUntil([] { return false; }, 200ms);
  EXPECT_EQ(stripHost(harness->top()), "localhost");
  run("setTimeout(function () { alert('Bonjour'); }, 0)");
  ASSERT_TRUE(test::runUntil([&] { return dialog().showing(); }));
  EXPECT_EQ(dialog().title().get_text(), "localhost indique");
  test::click(dialog().acceptButton());
  run("navigator.geolocation.getCurrentPosition(function () {}, function () {}, { timeout: 3000 })");
  ASSERT_TRUE(test::runUntil([&] { return bar().asking(); }));
  EXPECT_EQ(bar().question().get_text().raw(), "localhost souhaite connaître votre position");
  harness->press("permission-allow");

  // The same host on another port is another origin: it is asked, not answered for.
  test::FixtureServer elsewhere;
  const std::string otherPort = "http://localhost:" + std::to_string(elsewhere.port()) + "/asks/location.html";
  openUrl(otherPort);
  ASSERT_TRUE(test::runUntil([&] { return bar().asking(); })) << "another origin was answered for";
  EXPECT_EQ(bar().question().get_text().raw(), "localhost souhaite connaître votre position");
  harness->press("permission-refuse");
  ASSERT_TRUE(waitTitle("refusé"));
}

// What the bar keeps of an answer: it goes by origin, and a page whose origin is not known keeps
// nothing for the next such page, which may be anyone's.
TEST(PermissionAnswersByOrigin, AnAnswerServesOnlyItsOwnOrigin) {
  test::initGtk();
  const std::optional<PageOrigin> local{PageOrigin{"http", "localhost", 8080}};
  const struct {
    const char* what;
    std::optional<PageOrigin> first, second;
    bool secondAsked;
  } rows[] = {
      {"the same origin", local, local, false},
      {"another port", local, PageOrigin{"http", "localhost", 9090}, true},
      {"another scheme", local, PageOrigin{"https", "localhost", 8080}, true},
      {"two pages of unknown origin", std::nullopt, std::nullopt, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // On screen, for the user to click.
    Gtk::Window window;
    PermissionBar bar(std::make_shared<PermissionAnswers>());
    window.set_child(bar);
    window.present();
    std::vector<bool> answers;
    auto request = [&](const std::optional<PageOrigin>& origin) {
      return std::make_shared<PermissionRequest>(origin, PermissionKind::location,
                                                 [&answers](bool allowed) { answers.push_back(allowed); });
    };
    auto first = request(row.first);
    bar.ask(first);
    ASSERT_TRUE(bar.asking());
    EXPECT_EQ(bar.question().get_text().raw(), originName(row.first) + " souhaite connaître votre position");
    test::click(*test::findByName(bar, "permission-allow"));
    ASSERT_EQ(answers, std::vector<bool>{true});
    auto second = request(row.second);
    bar.ask(second);
    EXPECT_EQ(bar.asking(), row.secondAsked);
    EXPECT_EQ(answers.size(), row.secondAsked ? 1u : 2u);
    bar.refuseAll();
  }
}

// Runs a dialog in the page and puts what it answered, as JSON, into the page's title.
std::string dialogScript(const std::string& call) {
  return "setTimeout(function () { document.title = 'réponse : ' + JSON.stringify(" + call + "); }, 0);";
}

TEST_F(ScriptDialogs, EachKindIsAnsweredAndCancelledInTheProgramsOwnDialog) {
  startOnPlainPage();
  enum class Action { accept, cancel, type };
  struct Row {
    const char* call;
    Action action;
    const char* answer;
  };
  const Row rows[] = {
      {"alert('Bonjour')", Action::accept, "réponse : undefined"},
      {"confirm('Continuer ?')", Action::accept, "réponse : true"},
      {"confirm('Continuer ?')", Action::cancel, "réponse : false"},
      {"prompt('Votre nom ?', 'Marie')", Action::accept, "réponse : \"Marie\""},
      {"prompt('Votre nom ?', 'Marie')", Action::type, "réponse : \"Jean\""},
      {"prompt('Votre nom ?', 'Marie')", Action::cancel, "réponse : null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.call);
    run(dialogScript(row.call));
    ASSERT_TRUE(test::runUntil([&] { return dialog().showing(); }));
    EXPECT_TRUE(test::shownWithin(dialog(), harness->top()));
    EXPECT_EQ(dialog().title().get_text(), "127.0.0.1 indique");
    EXPECT_EQ(dialog().acceptButton().get_label(), "OK");
    const bool isPrompt = std::string(row.call).rfind("prompt", 0) == 0;
    EXPECT_EQ(dialog().entry().get_visible(), isPrompt);
    EXPECT_EQ(dialog().cancelButton().get_visible(), std::string(row.call).rfind("alert", 0) != 0);
    if (isPrompt) {
      EXPECT_EQ(dialog().entry().get_text(), "Marie");
      int start = 0, end = 0;
      EXPECT_TRUE(dialog().entry().get_selection_bounds(start, end));
      EXPECT_EQ(start, 0);
      EXPECT_EQ(end, 5) << "the default text is selected, so typing replaces it";
      GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(harness->app->window()->gobj()));
      EXPECT_TRUE(focus && gtk_widget_is_ancestor(focus, GTK_WIDGET(dialog().entry().gobj())))
          << "the field has the keyboard";
    }
    switch (row.action) {
      case Action::accept: test::click(dialog().acceptButton()); break;
      case Action::cancel: test::click(dialog().cancelButton()); break;
      case Action::type:
        // Typed over the selected default, and Return in the field answers.
        ASSERT_TRUE(test::focusWindowOf(dialog().entry()));
        ASSERT_TRUE(test::typeText("Jean"));
        ASSERT_TRUE(test::runUntil([&] { return dialog().entry().get_text() == "Jean"; }, 5s))
            << "the field shows " << dialog().entry().get_text();
        ASSERT_TRUE(test::pressKeys("Return"));
        break;
    }
    ASSERT_TRUE(waitTitle(row.answer));
    EXPECT_FALSE(dialog().get_visible());
  }
}

TEST_F(ScriptDialogs, ADialogLeavesWithItsPageAndTheBarsKeepWorking) {
  startOnPlainPage();
  run(dialogScript("confirm('Quitter ?')"));
  ASSERT_TRUE(test::runUntil([&] { return dialog().showing(); }));
  // The page is held still under the card; the bars around it are not.
  EXPECT_FALSE(harness->named(harness->top(), "content-area").get_sensitive());
  harness->press("home-button");
  ASSERT_EQ(harness->stack().size(), 2u);
  harness->stack().requestBack();
  ASSERT_TRUE(test::runUntil([&] { return harness->stack().size() == 1u; }));
  EXPECT_TRUE(dialog().showing());

  // The back button takes the page away, and its dialog with it, answered as cancelled.
  harness->press("back-button");
  // (The page may come back from WebKit's page cache, without a new load.)
  ASSERT_TRUE(test::runUntil([&] { return webkit_web_view_get_uri(webView()) == server.url("/app-home/"); }));
  EXPECT_FALSE(dialog().showing());
  EXPECT_FALSE(dialog().get_visible());
  EXPECT_TRUE(harness->named(harness->top(), "content-area").get_sensitive());

  // A dialog in a screen that closes goes with it.
  const std::size_t loads = server.beacons("/app-home/");
  harness->press("home-button");
  ASSERT_TRUE(server.waitForBeacon("/app-home/", loads));
  run(dialogScript("prompt('Nom ?', 'x')"));
  ASSERT_TRUE(test::runUntil([&] { return dialog().showing(); }));
  // The first back walks the screen's page history to its home page; the second, once it is
  // there, closes the screen.
  harness->stack().requestBack();
  ASSERT_TRUE(test::runUntil([&] {
    const char* uri = webkit_web_view_get_uri(webView());
    return uri && std::string(uri).find("/asks/location.html") == std::string::npos &&
           !webkit_web_view_is_loading(webView());
  }));
  harness->stack().requestBack();
  ASSERT_TRUE(test::runUntil([&] { return harness->stack().size() == 1u; }));
  EXPECT_FALSE(dialog().showing());
}

}  // namespace
}  // namespace tessaline

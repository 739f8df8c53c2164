// What the user meets in the pages themselves, through the real WebKit view and the real window:
// spell checking in text fields, fullscreen players, and the media common sites play.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "page_title.h"
#include "screenshot.h"
#include "webkit_app_fixture.h"
#include "xdotool.h"

namespace tessaline {
namespace {

using namespace std::chrono_literals;
using test::xdotool;

class PageFixture : public test::WebKitAppFixture {
 protected:
  WebKitWebView* view() { return harness ? webViewOf(harness->top()) : nullptr; }
  bool waitForTitle(const std::string& title) {
    return test::waitForPageTitle([this] { return view(); }, title);
  }
  void run(const std::string& script) {
    webkit_web_view_evaluate_javascript(view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }
  // Where a point of a widget is on the screen: the window sits at the screen's corner under Xvfb,
  // with no window manager to move it.
  std::pair<int, int> onScreen(Gtk::Widget& widget, double x, double y) {
    graphene_point_t point = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y)), inWindow;
    EXPECT_TRUE(gtk_widget_compute_point(widget.gobj(), GTK_WIDGET(harness->app->window()->gobj()), &point,
                                         &inWindow));
    return {static_cast<int>(std::lround(inWindow.x)), static_cast<int>(std::lround(inWindow.y))};
  }
  // Moves the pointer there through the X server, as a hand would, and lets GTK see it arrive.
  void pointAt(Gtk::Widget& widget, double x, double y) {
    const auto [sx, sy] = onScreen(widget, x, y);
    ASSERT_TRUE(xdotool("mousemove " + std::to_string(sx + 3) + " " + std::to_string(sy + 3)));
    test::runUntil([] { return false; }, 150ms);
    ASSERT_TRUE(xdotool("mousemove " + std::to_string(sx) + " " + std::to_string(sy)));
    test::runUntil([] { return false; }, 150ms);
  }
  Gtk::Widget& webViewWidget() { return *Glib::wrap(GTK_WIDGET(view())); }
};

// ---- Spell checking ----

class SpellChecking : public PageFixture {
 protected:
  static void SetUpTestSuite() {
    // An English desktop: its own language is checked, and French beside it.
    g_setenv("LANGUAGE", "en_US", TRUE);
    PageFixture::SetUpTestSuite();
  }
};

// The labels of a menu and its sections, in order.
std::vector<std::string> labelsOf(GMenuModel* model) {
  std::vector<std::string> labels;
  for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
    gchar* label = nullptr;
    if (g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label)) {
      labels.emplace_back(label);
      g_free(label);
    }
    if (GMenuModel* section = g_menu_model_get_item_link(model, i, G_MENU_LINK_SECTION)) {
      for (std::string& inner : labelsOf(section)) labels.push_back(std::move(inner));
      g_object_unref(section);
    }
  }
  return labels;
}

// The dictionaries WebKit has loaded for the program's views; none before spell checking starts.
std::vector<std::string> loadedDictionaries() {
  std::vector<std::string> loaded;
  for (auto* language = webkit_web_context_get_spell_checking_languages(webkit_web_context_get_default());
       language && *language; ++language) {
    loaded.emplace_back(*language);
  }
  return loaded;
}

bool spellCheckingOn() { return webkit_web_context_get_spell_checking_enabled(webkit_web_context_get_default()); }

// Spell checking starts once per process and never stops, so this suite's tests run in the order
// written, each in a process where nothing has started it yet but what the earlier ones allow.

TEST_F(SpellChecking, NoDictionaryLoadsWhereNothingTakesText) {
  start("/typing/no-spelling.html");
  // The page has tried what a page can to start it (see the page).
  ASSERT_TRUE(waitForTitle("tenté, aucun"));

  // Every control a user can give the focus to that spelling does not apply to, in turn.
  struct Case {
    const char* control;
    int top;
  };
  const Case cases[] = {
      {"button", 0}, {"box", 60}, {"secret", 120}, {"shown", 180}, {"off", 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    pointAt(webViewWidget(), 10, c.top + 20);
    ASSERT_TRUE(xdotool("click 1"));
    // A disabled field takes no focus; everything else must have it, or the case shows nothing.
    if (std::string(c.control) != "off") {
      ASSERT_TRUE(test::runUntil(
          [&] { return test::evaluateScript(view(), "document.activeElement.id") == c.control; }))
          << "the click did not give it the focus";
    }
    test::runUntil([] { return false; }, 400ms);
    EXPECT_FALSE(spellCheckingOn());
  }
  // Long after the page has loaded and the program had moments to spare.
  test::runUntil([] { return false; }, 1500ms);
  EXPECT_FALSE(spellCheckingOn());
  EXPECT_EQ(loadedDictionaries(), std::vector<std::string>{});
}

TEST_F(SpellChecking, TheUsersLanguageAndFrenchAreCheckedInTextFields) {
  start("/typing/spelling.html");
  ASSERT_TRUE(waitForTitle("saisie"));
  // A page with a field costs nothing either until the field is used.
  test::runUntil([] { return false; }, 1500ms);
  ASSERT_FALSE(spellCheckingOn());
  ASSERT_EQ(loadedDictionaries(), std::vector<std::string>{});

  // The user clicks into the field.
  pointAt(webViewWidget(), 100, 60);
  ASSERT_TRUE(xdotool("click 1"));
  ASSERT_TRUE(test::runUntil([&] { return spellCheckingOn(); })) << "the field's focus did not start it";
  EXPECT_EQ(loadedDictionaries(), (std::vector<std::string>{"en_US", "fr_FR"})) << "a dictionary is missing";

  // What WebKit puts in the context menu of the word the user right-clicks.
  struct Menu {
    bool asked = false;
    unsigned guesses = 0;
    bool offersToIgnore = false;
  } menu;
  const gulong handler = g_signal_connect(
      view(), "context-menu",
      G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* items, WebKitHitTestResult*,
                     gpointer data) -> gboolean {
        auto* seen = static_cast<Menu*>(data);
        seen->asked = true;
        for (GList* item = webkit_context_menu_get_items(items); item; item = item->next) {
          switch (
              webkit_context_menu_item_get_stock_action(static_cast<WebKitContextMenuItem*>(item->data))) {
            case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS: ++seen->guesses; break;
            case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING: seen->offersToIgnore = true; break;
            default: break;
          }
        }
        return FALSE;
      }),
      &menu);

  struct Case {
    const char* word;
    const char* guess;  // expected among the guesses; none for a word spelt right
  };
  const Case cases[] = {
      {"bonjourr", "bonjour"},   // French alone knows it
      {"tomorow", "tomorrow"},   // English alone knows it
      {"aujourd'hui", nullptr},  // right in French
      {"yesterday", nullptr},    // right in English
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    run(std::string("write(\"") + c.word + "\")");
    ASSERT_TRUE(waitForTitle(std::string("écrit ") + c.word));
    menu = Menu{};
    // Inside the word's first letters, at the field's top left corner.
    pointAt(webViewWidget(), 24, 20);
    ASSERT_TRUE(xdotool("click 3"));
    ASSERT_TRUE(test::runUntil([&] { return menu.asked; })) << "no context menu";
    std::vector<std::string> labels;
    test::runUntil([&] {
      for (Gtk::Widget* popover : test::findByType(webViewWidget(), GTK_TYPE_POPOVER_MENU)) {
        if (!popover->get_visible()) continue;
        labels = labelsOf(gtk_popover_menu_get_menu_model(GTK_POPOVER_MENU(popover->gobj())));
      }
      return !labels.empty();
    });
    if (c.guess) {
      EXPECT_GT(menu.guesses, 0u);
      EXPECT_TRUE(menu.offersToIgnore);
      EXPECT_NE(std::find(labels.begin(), labels.end(), c.guess), labels.end())
          << "guesses: " << testing::PrintToString(labels);
    } else {
      EXPECT_EQ(menu.guesses, 0u) << testing::PrintToString(labels);
      EXPECT_FALSE(menu.offersToIgnore);
    }
    for (Gtk::Widget* popover : test::findByType(webViewWidget(), GTK_TYPE_POPOVER_MENU)) {
      gtk_popover_popdown(GTK_POPOVER(popover->gobj()));
    }
    test::runUntil([] { return false; }, 200ms);
  }
  g_signal_handler_disconnect(view(), handler);
}

class SpellCheckingInFrames : public SpellChecking {};

TEST_F(SpellCheckingInFrames, AFieldInAFrameFromAnotherSiteStartsIt) {
  if (spellCheckingOn()) GTEST_SKIP() << "started by an earlier suite in this process; run this suite alone";
  start("/typing/framed.html");
  ASSERT_TRUE(waitForTitle("cadre chargé"));
  test::runUntil([] { return false; }, 1000ms);
  ASSERT_FALSE(spellCheckingOn());

  pointAt(webViewWidget(), 100, 100);
  ASSERT_TRUE(xdotool("click 1"));
  ASSERT_TRUE(test::runUntil([&] { return spellCheckingOn(); })) << "the frame's editable text did not start it";
  EXPECT_EQ(loadedDictionaries(), (std::vector<std::string>{"en_US", "fr_FR"}));
}

// ---- Fullscreen ----

class Fullscreen : public PageFixture {
 protected:
  // The same fixture server named otherwise: another site than the site's 127.0.0.1.
  std::string onAnotherSite(const std::string& path) const {
    return "http://localhost:" + std::to_string(server.port()) + path;
  }
  // The site's home page first, then this page in its window.
  void openFromHome(const std::string& url) {
    start();
    ASSERT_TRUE(waitForTitle("Tessaline — Accueil"));
    openPage(url);
  }
  // Another page in the same window, once it has loaded and its process answers. The title comes
  // as soon as the page's head is read, before its player takes clicks; and on a move to another
  // site's process, WebKitGTK 2.50 now and then passed the page the pointer's first move and
  // nothing after it, for good, when the pointer came as soon as the load had ended.
  void openPage(const std::string& url) {
    webkit_web_view_load_uri(view(), url.c_str());
    ASSERT_TRUE(test::runUntil([&] {
      const char* uri = webkit_web_view_get_uri(view());
      return uri && uri == url && !webkit_web_view_is_loading(view());
    }));
    ASSERT_TRUE(waitForTitle("fenêtre"));
    ASSERT_EQ(test::evaluateScript(view(), "document.readyState"), "complete");
  }
  // The fixture pages' player takes the whole page, and a press of it is the user's gesture.
  void pressThePlayer() {
    pointAt(webViewWidget(), 40, 40);
    ASSERT_TRUE(xdotool("click 1"));
  }
  Gtk::Widget& notice() { return harness->named(harness->top(), "fullscreen-notice"); }
  std::string noticeText() {
    return dynamic_cast<Gtk::Label&>(harness->named(notice(), "fullscreen-notice-text")).get_text();
  }
  bool noticeShown() { return test::shownWithin(notice(), harness->top()); }
};

TEST_F(Fullscreen, TheBarsStepAsideWhileThePageIsFullscreenAndComeBackWhenItLeaves) {
  start("/media/fullscreen.html");
  ASSERT_TRUE(waitForTitle("fenêtre"));
  Gtk::Widget& window = *harness->app->window();
  auto bars = [&] {
    std::vector<bool> shown{harness->redBar().get_visible()};
    for (const char* name : {"load-progress", "bottom-bar"}) {
      shown.push_back(harness->named(harness->top(), name).get_visible());
    }
    return shown;
  };
  auto pageFillsTheWindow = [&] { return webViewWidget().get_height() == window.get_height(); };
  ASSERT_TRUE(test::runUntil([&] { return bars() == std::vector<bool>{true, false, true}; }));

  struct Way {
    const char* what;
    const char* input;
  };
  const Way ways[] = {{"Escape", "key Escape"}, {"the page's own button", "click 1"}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    // The page's button takes the whole page, and a press of it is the user's gesture.
    pointAt(webViewWidget(), 40, 40);
    ASSERT_TRUE(xdotool("click 1"));
    ASSERT_TRUE(waitForTitle("plein écran"));
    EXPECT_TRUE(test::runUntil([&] { return bars() == std::vector<bool>{false, false, false}; }));
    EXPECT_TRUE(test::runUntil(pageFillsTheWindow))
        << webViewWidget().get_height() << " of " << window.get_height();

    ASSERT_TRUE(xdotool(way.input));
    ASSERT_TRUE(waitForTitle("fenêtre"));
    EXPECT_TRUE(test::runUntil([&] { return bars() == std::vector<bool>{true, false, true}; }));
    EXPECT_TRUE(test::runUntil([&] { return !pageFillsTheWindow(); }));
  }
}

// With the bars gone, the notice over the page says whose page it is: another site's could draw
// the site's bar itself. The notice lets the page have the clicks under it.
TEST_F(Fullscreen, TheNoticeNamesThePagesHostAndSaysWhenItIsNotTheSite) {
  start();
  ASSERT_TRUE(waitForTitle("Tessaline — Accueil"));
  Gtk::Widget& window = *harness->app->window();
  struct Case {
    const char* what;
    std::string url;
    const char* says;
  };
  const Case cases[] = {
      {"the site's page", server.url("/media/fullscreen.html"), "127.0.0.1 est en plein écran · Échap pour quitter"},
      {"another site's page", onAnotherSite("/media/fullscreen.html"),
       "localhost est en plein écran · Ce n’est pas 127.0.0.1 · Échap pour quitter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    openPage(c.url);
    EXPECT_FALSE(noticeShown());
    pressThePlayer();
    ASSERT_TRUE(waitForTitle("plein écran"));
    ASSERT_TRUE(test::runUntil([&] { return noticeShown(); }));
    EXPECT_EQ(noticeText(), c.says);
    // Laid out by the next frame.
    graphene_rect_t bounds{};
    EXPECT_TRUE(test::runUntil([&] {
      return gtk_widget_compute_bounds(notice().gobj(), window.gobj(), &bounds) && bounds.size.width > 0 &&
             std::abs(bounds.origin.x + bounds.size.width / 2 - window.get_width() / 2.0) <= 1.0 &&
             bounds.origin.y < 40.0;
    })) << "not at the top centre: " << bounds.origin.x << "," << bounds.origin.y << " " << bounds.size.width
        << " wide, in a window " << window.get_width() << " wide";

    // A click on the notice is the page's: its player's own button leaves fullscreen.
    pointAt(notice(), bounds.size.width / 2, bounds.size.height / 2);
    ASSERT_TRUE(xdotool("click 1"));
    ASSERT_TRUE(waitForTitle("fenêtre")) << "the click did not reach the page";
    EXPECT_TRUE(test::runUntil([&] { return !noticeShown(); })) << "it goes with fullscreen";
  }
}

TEST_F(Fullscreen, TheNoticeGoesAfterAFewSecondsAndComesBackAtTheTopEdge) {
  openFromHome(server.url("/media/fullscreen.html"));
  pressThePlayer();
  ASSERT_TRUE(waitForTitle("plein écran"));
  ASSERT_TRUE(test::runUntil([&] { return noticeShown(); }));
  const auto shown = std::chrono::steady_clock::now();
  ASSERT_TRUE(test::runUntil([&] { return !noticeShown(); }, 10s)) << "it stays";
  EXPECT_GE(std::chrono::steady_clock::now() - shown, 3s) << "too soon to be read";

  // Moving within the page does not bring it back; reaching the top edge, where the bar was, does.
  pointAt(webViewWidget(), 200, 300);
  test::runUntil([] { return false; }, 300ms);
  EXPECT_FALSE(noticeShown());
  pointAt(webViewWidget(), 200, 0);
  EXPECT_TRUE(test::runUntil([&] { return noticeShown(); }, 2s));
  EXPECT_EQ(noticeText(), "127.0.0.1 est en plein écran · Échap pour quitter");

  ASSERT_TRUE(xdotool("key Escape"));
  ASSERT_TRUE(waitForTitle("fenêtre"));
  EXPECT_TRUE(test::runUntil([&] { return !noticeShown(); }));
  // Out of fullscreen the bars say whose page it is.
  pointAt(webViewWidget(), 200, 300);
  pointAt(webViewWidget(), 200, 0);
  test::runUntil([] { return false; }, 300ms);
  EXPECT_FALSE(noticeShown());
}

// A page may hold Escape back from its own scripts, but never from the user who wants out.
TEST_F(Fullscreen, EscapeLeavesEvenWhenThePageHoldsItBack) {
  openFromHome(onAnotherSite("/hostile/fullscreen-trap.html"));
  pressThePlayer();
  ASSERT_TRUE(waitForTitle("plein écran"));
  ASSERT_TRUE(test::runUntil([&] { return !harness->redBar().get_visible(); }));

  ASSERT_TRUE(xdotool("key Escape"));
  EXPECT_TRUE(waitForTitle("fenêtre")) << "the page held back "
                                       << test::evaluateScript(view(), "escapesHeld") << " presses of Escape";
  EXPECT_TRUE(test::runUntil([&] { return harness->redBar().get_visible(); }));
}

// ---- Media ----

using Media = PageFixture;

TEST_F(Media, AShortWebMPlaysToTheEndWithItsWebVttSubtitles) {
  start("/media/video.html");
  ASSERT_TRUE(waitForTitle("vidéo"));
  run("play()");
  if (!test::waitForPageTitle([this] { return view(); }, "lue 64x48, 2 sous-titres", 40s)) {
    run("state()");
    test::runUntil([&] { return test::pageTitle(view()).rfind("état", 0) == 0; }, 5s);
    ADD_FAILURE() << test::pageTitle(view());
  }
}

TEST_F(Media, TheFormatsCommonSitesUseCanPlay) {
  start("/media/video.html");
  ASSERT_TRUE(waitForTitle("vidéo"));
  struct Case {
    const char* type;
    const char* answer;  // canPlayType's, "non" for none
  };
  const Case cases[] = {
      {"video/mp4; codecs=\"avc1.42E01E, mp4a.40.2\"", "probably"},
      {"video/mp4", "maybe"},
      {"audio/mp4; codecs=\"mp4a.40.2\"", "probably"},
      {"audio/mpeg", "maybe"},
      {"video/webm; codecs=\"vp8, vorbis\"", "probably"},
      {"video/webm; codecs=\"vp9, opus\"", "probably"},
      {"audio/ogg; codecs=\"vorbis\"", "probably"},
      {"audio/ogg; codecs=\"opus\"", "probably"},
      {"video/x-unheard-of", "non"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The type goes to the page as a JavaScript string of its own.
    gchar* quoted = g_strescape(c.type, nullptr);
    run(std::string("canPlay(\"") + quoted + "\")");
    g_free(quoted);
    EXPECT_TRUE(waitForTitle(std::string(c.type) + " → " + c.answer));
  }
}

// ---- Keyboard ----

using KeyboardFocus = PageFixture;

std::string describe(Gtk::Widget* widget) {
  if (!widget) return "(nothing)";
  std::string name = widget->get_name();
  return name + " [" + G_OBJECT_TYPE_NAME(widget->gobj()) + "]";
}

// Tab and Shift+Tab go round the window through what the user can see and use, and nowhere else:
// the home button, the page (whose links WebKit steps through), the bottom bar's buttons. The same
// round whether the red bar is the window's title bar or the screen's own: the window's controls
// beside the home button take no keyboard focus, as in GTK's own title bars.
TEST_F(KeyboardFocus, TabAndShiftTabGoRoundThroughVisibleUsableStopsOnly) {
  start();
  ASSERT_TRUE(waitForTitle("Tessaline — Accueil"));
  Gtk::Window& window = *harness->app->window();
  // Without a window manager, X gives the keyboard to the window under the pointer.
  pointAt(window, 200, 400);
  // The home button the user sees: on the window's title bar where the window draws its frame.
  Gtk::Widget& home = harness->named(harness->redBar(), "home-button");
  Gtk::Widget* page = &webViewWidget();

  struct Round {
    const char* key;
    std::vector<std::string> expected;  // the widgets in the order first reached, the page as "page"
  };
  const Round rounds[] = {
      {"Tab", {"page", "back-button", "forward-button", "reload-button", "home-button"}},
      {"shift+Tab", {"reload-button", "forward-button", "back-button", "page", "home-button"}},
  };
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.key);
    home.grab_focus();
    std::vector<std::string> reached;
    for (int press = 0; press < 30 && (reached.empty() || reached.back() != "home-button"); ++press) {
      ASSERT_TRUE(xdotool(std::string("key ") + round.key));
      test::runUntil([] { return false; }, 250ms);
      Gtk::Widget* focus = window.get_focus();
      ASSERT_NE(focus, nullptr) << "the keyboard went nowhere after " << testing::PrintToString(reached);
      // Inside the page, WebKit moves between the page's own links and fields.
      const bool inPage = focus == page;
      const std::string name = inPage ? "page" : describe(focus);
      EXPECT_TRUE(test::shownWithin(*focus, window)) << name;
      EXPECT_GT(focus->get_width(), 0) << name;
      EXPECT_GT(focus->get_height(), 0) << name;
      EXPECT_TRUE(focus->is_sensitive()) << name;
      const std::string stop = inPage ? "page" : focus->get_name();
      if (reached.empty() || reached.back() != stop) reached.push_back(stop);
    }
    EXPECT_EQ(reached, round.expected);
    EXPECT_EQ(window.get_focus(), &home) << "the round ends on another home button: " << describe(window.get_focus());
  }
}

TEST_F(KeyboardFocus, TheFocusRingShowsInWhiteOnTheRedBar) {
  start();
  ASSERT_TRUE(waitForTitle("Tessaline — Accueil"));
  Gtk::Window& window = *harness->app->window();
  pointAt(window, 200, 400);
  Gtk::Widget& home = harness->named(harness->redBar(), "home-button");
  graphene_rect_t bounds;
  ASSERT_TRUE(gtk_widget_compute_bounds(home.gobj(), GTK_WIDGET(window.gobj()), &bounds));
  // White pixels round the button, its white icon in the middle left out: the ring is drawn at
  // the button's edge, inside or just outside it.
  auto whiteRound = [&] {
    const int x0 = static_cast<int>(bounds.origin.x), y0 = static_cast<int>(bounds.origin.y);
    const int x1 = x0 + static_cast<int>(bounds.size.width), y1 = y0 + static_cast<int>(bounds.size.height);
    const int cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    test::Screenshot shot = test::Screenshot::take();
    int white = 0;
    for (int y = y0 - 4; y < y1 + 4; ++y) {
      for (int x = x0 - 4; x < x1 + 4; ++x) {
        if (std::abs(x - cx) < 11 && std::abs(y - cy) < 11) continue;
        if (test::near(shot.at(x, y), {255, 255, 255}, 40)) ++white;
      }
    }
    return white;
  };
  harness->named(harness->top(), "reload-button").grab_focus();
  test::runUntil([] { return false; }, 500ms);
  const int unfocused = whiteRound();
  // Reached by the keyboard, as the ring shows only then: Tab from the last button goes round.
  ASSERT_TRUE(xdotool("key Tab"));
  ASSERT_TRUE(test::runUntil([&] { return window.get_focus() == &home; }));
  int focused = 0;
  // The ring goes round the button: at least its height twice over in white.
  const int ring = 2 * static_cast<int>(bounds.size.height);
  test::runUntil([&] { return (focused = whiteRound()) - unfocused >= ring; }, 5s);
  EXPECT_GE(focused - unfocused, ring) << "white pixels without focus " << unfocused << ", with " << focused;
}

}  // namespace
}  // namespace tessaline

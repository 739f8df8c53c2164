// Finding text in the page and printing it, with the real application root and real WebKit web
// views against the fixture site.

#include "find_bar.h"
#include "log_capture.h"
#include "page_title.h"
#include "remote_desktop.h"
#include "webkit_app_fixture.h"
#include "widget_tree.h"
#include "xdotool.h"

#include <gtest/gtest.h>
#include <glibmm/main.h>
#include <gtkmm/label.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace tessaline {
namespace {

using namespace std::chrono_literals;

class PageFixture : public test::WebKitAppFixture {
 protected:
  // Starts the application at the page and waits until it has loaded with its title.
  void startAt(const std::string& path, const char* title) {
    start(path);
    ASSERT_TRUE(test::runUntil([&] {
      return test::pageTitle(webViewOf(harness->top())) == title && harness->top().progress() == 1.0;
    }));
  }
  WebKitWebView* view() { return webViewOf(harness->top()); }

  // Runs a script in the page and answers its value as a string, or nothing if it failed.
  std::optional<std::string> evaluate(const std::string& script) {
    struct Outcome {
      bool done = false;
      std::optional<std::string> value;
    } outcome;
    webkit_web_view_evaluate_javascript(
        view(), script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Outcome*>(data);
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          if (value) {
            gchar* text = jsc_value_to_string(value);
            out->value = text;
            g_free(text);
            g_object_unref(value);
          }
          out->done = true;
        },
        &outcome);
    if (!test::runUntil([&] { return outcome.done; })) ADD_FAILURE() << "no answer to " << script;
    return outcome.value;
  }
};

class FindFixture : public PageFixture {
 protected:
  FindBar& bar() { return dynamic_cast<FindBar&>(harness->named(harness->top(), "find-bar")); }
  SearchField& field() { return dynamic_cast<SearchField&>(harness->named(harness->top(), "find-field")); }
  Gtk::Label& count() { return dynamic_cast<Gtk::Label&>(harness->named(harness->top(), "find-count")); }
  // The count the bar shows, waited for.
  bool shows(const std::string& text) {
    return test::runUntil([&] { return count().get_visible() && count().get_text().raw() == text; }, 10s);
  }
  // The id of the paragraph that holds the page's selection: where the engine put the match.
  std::string selected() {
    return evaluate(
               "(function () { const s = getSelection();"
               " return s.rangeCount ? s.anchorNode.parentElement.id : ''; })()")
        .value_or("?");
  }
};

using FindInPage = FindFixture;
using Printing = PageFixture;

TEST_F(FindInPage, CountsTheMatchesIgnoringCaseAndStepsThroughThemWrappingAtBothEnds) {
  startAt("/find-print/find.html", "Le verger");
  bar().open();
  field().set_text("pomme");
  ASSERT_TRUE(shows("1 sur 3")) << count().get_text();
  EXPECT_EQ(selected(), "m1");

  struct Step {
    const char* button;
    const char* count;
    const char* match;
  };
  const Step steps[] = {
      {"find-next", "2 sur 3", "m2"},     {"find-next", "3 sur 3", "m3"},     {"find-next", "1 sur 3", "m1"},
      {"find-previous", "3 sur 3", "m3"}, {"find-previous", "2 sur 3", "m2"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.button) + " to " + s.count);
    harness->press(s.button);
    EXPECT_TRUE(shows(s.count)) << count().get_text();
    EXPECT_EQ(selected(), s.match) << "the page shows the match the count names";
  }

  // A longer text starts over from the top.
  field().set_text("pomme verte");
  EXPECT_TRUE(shows("1 sur 1")) << count().get_text();
  field().set_text("kiwi");
  EXPECT_TRUE(shows("Aucun résultat")) << count().get_text();
  // Stepping without a match stays at none.
  harness->press("find-next");
  EXPECT_TRUE(shows("Aucun résultat")) << count().get_text();
  field().set_text("");
  EXPECT_TRUE(test::runUntil([&] { return !count().get_visible(); }));
}

// The page asks for the same text again from the top when it finishes loading (content may have
// come since); the count and the match the page shows still agree.
TEST_F(FindInPage, TheSameTextSearchedAgainStartsOverFromTheTop) {
  startAt("/find-print/find.html", "Le verger");
  bar().open();
  field().set_text("pomme");
  ASSERT_TRUE(shows("1 sur 3")) << count().get_text();
  harness->press("find-next");
  ASSERT_TRUE(shows("2 sur 3")) << count().get_text();
  ASSERT_EQ(selected(), "m2");
  find(recording->lastController, "pomme", FindStep::first);
  EXPECT_TRUE(shows("1 sur 3")) << count().get_text();
  EXPECT_EQ(selected(), "m1") << "the page shows the match the count names";
}

TEST_F(FindInPage, ClosingEndsTheSearchAndTheNextPageIsSearchedAfresh) {
  startAt("/find-print/find.html", "Le verger");
  bar().open();
  field().set_text("des");
  ASSERT_TRUE(shows("1 sur 3")) << count().get_text();

  field().set_text("pièces");
  ASSERT_TRUE(shows("Aucun résultat")) << count().get_text();
  // The bar stays open across a navigation and searches the new page once it has loaded.
  webkit_web_view_load_uri(view(), server.url("/app-home/").c_str());
  EXPECT_TRUE(shows("1 sur 2")) << count().get_text();

  harness->press("find-close");
  EXPECT_FALSE(bar().get_visible());
  EXPECT_EQ(selected(), "") << "closing takes the match off the page";
  // Opened again, the field keeps its text, selected, so typing replaces it.
  bar().open();
  Gtk::Widget* focus = harness->app->window()->get_focus();
  EXPECT_TRUE(focus && (focus == &field() || focus->is_ancestor(field()))) << "the keyboard is in the field";
  int start = 0, end = 0;
  EXPECT_TRUE(field().get_selection_bounds(start, end));
  EXPECT_EQ(end - start, 6);
}

// The user types one text over another faster than the page answers, through the X server and
// the field's own key handling, on a display of the suite's own. Whatever the page answers late,
// the count only ever stands beside the text it counts, and ends with the last text's count.
using FindTyping = FindFixture;

TEST_F(FindTyping, TypingQuicklyThroughSeveralTextsEndsWithTheCountOfTheLastAndNeverShowsAnotherTextsCount) {
  struct Case {
    std::vector<std::string> texts;
    // Main loop time between one text and the next: none lets every key reach the field before
    // the page has answered anything; a little lets answers arrive in the middle of the typing.
    std::chrono::milliseconds pause;
    const char* count;
    // The paragraph holding the match the page shows, or none.
    const char* match;
  };
  // Letters of the keyboard's own layout only: xdotool types others by remapping a key for a moment,
  // and the toolkit may read the key before the new mapping.
  const Case cases[] = {
      {{"des", "pieces"}, 0ms, "Aucun résultat", ""},
      {{"des", "pieces"}, 20ms, "Aucun résultat", ""},
      {{"kiwi", "pomme", "pieces", "pomme v"}, 0ms, "1 sur 1", "m2"},
      {{"pomme", "kiwi", "des", "pomme"}, 10ms, "1 sur 3", "m1"},
      {{"pomme cuite", "pieces", "des"}, 5ms, "1 sur 3", "?"},
  };

  startAt("/find-print/find.html", "Le verger");
  ASSERT_TRUE(test::runUntil([&] { return harness->app->window()->get_mapped(); }));
  // Without a window manager the keyboard goes to the window under the pointer.
  ASSERT_TRUE(test::pointerOnto(*Glib::wrap(GTK_WIDGET(view())), 40, 40));
  ASSERT_TRUE(test::xdotool("key ctrl+f"));
  ASSERT_TRUE(test::runUntil([&] {
    Gtk::Widget* focus = harness->app->window()->get_focus();
    return bar().get_visible() && focus && (focus == &field() || focus->is_ancestor(field()));
  }));

  // Every count shown, with the text in the field at that moment.
  std::vector<std::pair<std::string, std::string>> seen;
  auto note = [&] {
    if (count().get_visible()) seen.emplace_back(field().get_text(), count().get_text());
  };
  auto labelWatch = count().property_label().signal_changed().connect(note);
  auto shownWatch = count().property_visible().signal_changed().connect(note);
  auto fieldWatch = field().signal_changed().connect(note);

  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& text : c.texts) trace += text + " > ";
    SCOPED_TRACE(trace + std::to_string(c.pause.count()) + " ms apart");
    for (const std::string& text : c.texts) {
      // Over the whole field, as a user replaces what is there.
      ASSERT_TRUE(test::xdotool("key ctrl+a"));
      ASSERT_TRUE(test::xdotool("type --delay 2 '" + text + "'"));
      if (c.pause.count()) test::runUntil([] { return false; }, c.pause);
    }
    ASSERT_TRUE(test::runUntil([&] { return field().get_text().raw() == c.texts.back(); }))
        << "the field holds " << field().get_text();
    EXPECT_TRUE(shows(c.count)) << count().get_text();
    if (std::string(c.match) != "?") {
      EXPECT_EQ(selected(), c.match) << "the page shows the match the count names";
    }
  }
  labelWatch.disconnect();
  shownWatch.disconnect();
  fieldWatch.disconnect();

  // Each count seen against what the page holds for the text beside it: its matches, whatever
  // their case, the first of them shown, since nothing but typing asked.
  ASSERT_FALSE(seen.empty());
  std::map<std::string, unsigned> onThePage;
  for (const auto& [text, shown] : seen) {
    if (onThePage.count(text)) continue;
    std::string quoted;
    for (char ch : text) quoted += ch == '\'' || ch == '\\' ? std::string("\\") + ch : std::string(1, ch);
    const auto matches = evaluate("document.body.innerText.toLowerCase().split('" + quoted + "'.toLowerCase()).length - 1");
    ASSERT_TRUE(matches) << text;
    onThePage[text] = std::stoul(*matches);
  }
  std::set<std::string> wrong;
  for (const auto& [text, shown] : seen) {
    const unsigned n = onThePage[text];
    const std::string expected = findCountText(FindResult{text, n, n ? 1u : 0u, false});
    if (shown != expected) wrong.insert("\"" + shown + "\" beside \"" + text + "\" (the page has " + expected + ")");
  }
  for (const std::string& w : wrong) ADD_FAILURE() << w;
}

// Each step selects the page's next match, which takes the desktop's primary selection: the text
// the user has just selected in the field stays selected, so that the next key types over it, and
// a selection the user undid stays undone. Typed through the display, on a display of its own.
using FindSelection = FindFixture;

TEST_F(FindSelection, TheFieldKeepsTheUsersSelectionAsThePageSelectsItsMatches) {
  startAt("/find-print/find.html", "Le verger");
  ASSERT_TRUE(test::runUntil([&] { return harness->app->window()->get_mapped(); }));
  ASSERT_TRUE(test::pointerOnto(*Glib::wrap(GTK_WIDGET(view())), 40, 40));
  ASSERT_TRUE(test::pressKeys("ctrl+f"));
  ASSERT_TRUE(test::runUntil([&] {
    Gtk::Widget* focus = harness->app->window()->get_focus();
    return bar().get_visible() && focus && (focus == &field() || focus->is_ancestor(field()));
  }));
  auto selection = [&] {
    int start = 0, end = 0;
    return field().get_selection_bounds(start, end) ? std::pair{start, end} : std::pair{-1, -1};
  };
  const struct {
    const char* undo;  // keys that undo the selection before the step, or none
    std::pair<int, int> after;
    const char* typed;
  } rows[] = {
      {nullptr, {0, 3}, "pomme"},
      {"End", {-1, -1}, "despomme"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.undo ? row.undo : "kept");
    ASSERT_TRUE(test::pressKeys("ctrl+a"));
    ASSERT_TRUE(test::typeText("des"));
    ASSERT_TRUE(shows("1 sur 3")) << count().get_text();
    ASSERT_TRUE(test::pressKeys("ctrl+a"));
    ASSERT_TRUE(test::runUntil([&] { return selection() == std::pair{0, 3}; }));
    if (row.undo) {
      ASSERT_TRUE(test::pressKeys(row.undo));
      ASSERT_TRUE(test::runUntil([&] { return selection() == std::pair{-1, -1}; }));
    }
    ASSERT_TRUE(test::pressKeys("Return"));
    ASSERT_TRUE(shows("2 sur 3")) << count().get_text();
    test::runUntil([] { return false; }, 300ms);
    EXPECT_EQ(selection(), row.after);
    ASSERT_TRUE(test::typeText("pomme"));
    EXPECT_TRUE(test::runUntil([&] { return field().get_text().raw() == row.typed; })) << field().get_text();
  }
}

// Watches for the desktop's print dialog from inside the main loop that the dialog runs, notes
// how it was shown and closes it with the user's Escape.
class PrintDialogWatch {
 public:
  explicit PrintDialogWatch(Gtk::Window& window) : window_(window.gobj()) {
    source_ = g_timeout_add(50, &PrintDialogWatch::tick, this);
  }
  ~PrintDialogWatch() { g_source_remove(source_); }

  int seen = 0;
  int overTheWindow = 0;
  bool open() const { return openDialog() != nullptr; }

 private:
  GtkWindow* openDialog() const {
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
      auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
      g_object_unref(window);
      if (g_str_equal(G_OBJECT_TYPE_NAME(window), "GtkPrintUnixDialog") && gtk_widget_get_visible(GTK_WIDGET(window))) {
        return window;
      }
    }
    return nullptr;
  }
  static gboolean tick(gpointer data) {
    auto* self = static_cast<PrintDialogWatch*>(data);
    GtkWindow* dialog = self->openDialog();
    if (!dialog) return G_SOURCE_CONTINUE;
    if (!g_object_get_data(G_OBJECT(dialog), "seen")) {
      g_object_set_data(G_OBJECT(dialog), "seen", GINT_TO_POINTER(1));
      ++self->seen;
      if (gtk_window_get_transient_for(dialog) == self->window_ && gtk_window_get_modal(dialog)) ++self->overTheWindow;
    }
    // The keyboard goes to the dialog as the user's click on it gives it; Escape then cancels it,
    // and is pressed again should a dialog outlast it.
    if (!gtk_widget_get_mapped(GTK_WIDGET(dialog))) return G_SOURCE_CONTINUE;
    const gint64 now = g_get_monotonic_time();
    if (!gtk_window_is_active(dialog)) {
      test::focusWindowOf(*Glib::wrap(GTK_WIDGET(dialog)));
      return G_SOURCE_CONTINUE;
    }
    if (self->escaped_ != dialog || now - self->escapedAt_ > 2 * G_USEC_PER_SEC) {
      self->escaped_ = dialog;
      self->escapedAt_ = now;
      test::pressKeys("Escape");
    }
    return G_SOURCE_CONTINUE;
  }

  GtkWindow* window_;
  guint source_ = 0;
  GtkWindow* escaped_ = nullptr;
  gint64 escapedAt_ = 0;
};

TEST_F(Printing, TheUsersRequestAndThePagesOpenTheDialogOverTheWindowAndAPageCannotLoopIt) {
  startAt("/find-print/print.html", "Bon de commande");
  PrintDialogWatch watch(*harness->app->window());

  // The user's Ctrl+P reaches the controller, as the keyboard tests show.
  Glib::signal_idle().connect_once([this] { print(recording->lastController); });
  ASSERT_TRUE(test::runUntil([&] { return watch.seen == 1 && !watch.open(); }, 60s));
  EXPECT_EQ(watch.overTheWindow, 1);

  // The page's own window.print() opens it too...
  for (int i = 2; i <= 3; ++i) {
    evaluate("print(); 'asked'");
    ASSERT_TRUE(test::runUntil([&] { return watch.seen == i && !watch.open(); }, 60s)) << i;
  }
  // ...three times per page: a page printing in a loop gets one more dialog and then no more...
  evaluate("for (let i = 0; i < 5; i++) print(); 'asked'");
  ASSERT_TRUE(test::runUntil([&] { return watch.seen == 4 && !watch.open(); }, 60s));
  evaluate("print(); 'asked'");
  EXPECT_FALSE(test::runUntil([&] { return watch.seen > 4; }, 1500ms));
  // ...while the user's own request still prints, and the page the user reloads may ask again.
  Glib::signal_idle().connect_once([this] { print(recording->lastController); });
  ASSERT_TRUE(test::runUntil([&] { return watch.seen == 5 && !watch.open(); }, 60s));
  const int loads = recording->finished;
  reload(recording->lastController);
  ASSERT_TRUE(test::runUntil([&] { return recording->finished > loads; }));
  evaluate("print(); 'asked'");
  EXPECT_TRUE(test::runUntil([&] { return watch.seen == 6 && !watch.open(); }, 60s));
  EXPECT_EQ(watch.overTheWindow, 6) << "every dialog is modal over the application's window";
}

// A page that asks to print at every load and reloads itself, again and again: the user's Escape is
// not outdone, and the user's own reload gives the page its dialogs back. The bottom bar is
// clicked through the X server, on a display of the suite's own.
using PrintLoops = PageFixture;

TEST_F(PrintLoops, APageThatReloadsItselfGetsNoMoreDialogsUntilTheUserReloads) {
  const std::string page = "/hostile/print-loop.html";
  test::LogCapture log;
  auto refused = [&] {
    return std::count_if(log.lines.begin(), log.lines.end(), [](const test::LogCapture::Line& line) {
      return line.message.rfind("Ignoring the page's request to print", 0) == 0;
    });
  };
  // A request that comes while the dialog is still open brings that dialog forward: how many the
  // user sees depends on how quickly the user closes each (at once where raising the dialog gives
  // it the keyboard, after a click on it on GNOME's compositor), never more than the page may ask.
  constexpr long kRounds = 6;
  // Six loads in a row, the first of them the user's.
  start(page + "?rounds=" + std::to_string(kRounds));
  PrintDialogWatch watch(*harness->app->window());
  // The user who started the program has its window: the dialogs come up over it with the
  // keyboard, and the user's Escape keeps pace with the page. An X server gives the window the
  // keyboard as it comes, and presenting it again there would raise it over a dialog already up;
  // GNOME's compositor gives it only to a window a user's action brought.
  if (test::onWayland()) {
    ASSERT_TRUE(test::focusWindowOf(*harness->app->window()));
  }
  ASSERT_TRUE(server.waitForBeacon(page, kRounds - 1, 60s));
  test::runUntil([] { return false; }, 1500ms);
  EXPECT_TRUE(test::runUntil([&] { return refused() == kRounds - long{kPagePrints}; }))
      << refused() << " of the page's " << kRounds << " requests refused";
  EXPECT_GE(watch.seen, 1);
  EXPECT_LE(watch.seen, static_cast<int>(kPagePrints)) << "dialogs for one page of the user's";

  ASSERT_TRUE(test::runUntil([&] { return harness->app->window()->get_mapped() && !watch.open(); }));
  const int before = watch.seen;
  ASSERT_TRUE(test::clickOnScreen(harness->named(harness->top(), "reload-button")));
  ASSERT_TRUE(server.waitForBeacon(page, 2 * kRounds - 1, 60s));
  test::runUntil([] { return false; }, 1500ms);
  EXPECT_TRUE(test::runUntil([&] { return refused() == 2 * (kRounds - long{kPagePrints}); }))
      << "as many again for the page the user reloaded: " << refused() << " refused";
  EXPECT_GE(watch.seen - before, 1) << "the page the user reloaded may ask again";
  EXPECT_LE(watch.seen - before, static_cast<int>(kPagePrints));
}

}  // namespace
}  // namespace tessaline

// The script dialog card on its own, in a window of the program's default width: what it shows,
// how it answers, and the way out of a page that raises dialogs without end.

#include "main_loop.h"
#include "script_dialog_overlay.h"
#include "widget_tree.h"
#include "xdotool.h"

#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

#include <optional>
#include <string>

namespace tessaline {
namespace {

using namespace std::chrono_literals;
using test::xdotool;

// Puts a ScriptDialogOverlay over a plain label in a real GTK window and checks both ends of each
// exchange: the widgets the card shows and the callbacks its requests make. Requests built by the
// fixture append to `answers` and the card's own callback appends to `showings`, so tests read
// outcomes by position and clear `answers` when they reuse the card. The card tests act through
// test::click or the request itself. The key and pointer tests send X input, so they first bring
// the pointer into the window and then run the main loop until the effect arrives.
constexpr int kWindowWidth = 420;

struct Answer {
  bool accepted;
  std::string text;
};

class DialogWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    test::initGtk();
    overlay = std::make_unique<Gtk::Overlay>();
    page = std::make_unique<Gtk::Label>();
    dialog = std::make_unique<ScriptDialogOverlay>([this](bool showing) { showings.push_back(showing); });
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(kWindowWidth, 820);
    window->set_resizable(false);
    page->set_text("La page");
    overlay->set_child(*page);
    overlay->add_overlay(*dialog);
    window->set_child(*overlay);
    window->present();
    // Mapping and sizing happen in the main loop, not in present(). Without this wait the width
    // could still be 0 when bounds or pointer positions are worked out.
    ASSERT_TRUE(test::runUntil([&] { return window->get_mapped() && window->get_width() > 0; }));
  }
  // Taken apart from the outside in: the window, the overlay it held, then the overlay's two
  // widgets. The drain runs what this queued before the next test builds its own window.
  void TearDown() override {
    window.reset();
    overlay.reset();
    page.reset();
    dialog.reset();
    test::drainEvents();
  }

  // A request whose answer lands in `answers`.
  std::shared_ptr<ScriptDialogRequest> request(ScriptDialogKind kind, const std::string& message,
                                               const std::string& defaultText = {}) {
    // The fixed host is what the expected titles contain. The callback holds `this`, and a request
    // dropped unanswered still calls it, so no request may outlive the fixture.
    return std::make_shared<ScriptDialogRequest>(kind, "127.0.0.1", message, defaultText,
                                                 [this](bool accepted, const std::string& text) {
                                                   answers.push_back({accepted, text});
                                                 });
  }
  // Every drawn part of the card lies inside the window.
  void expectInsideWindow() {
    // The condition is never true, so this simply runs the main loop for 100 ms, which lets the
    // card's layout settle before it is measured.
    test::runUntil([] { return false; }, 100ms);
    for (Gtk::Widget* widget : test::findByType(*dialog, GTK_TYPE_WIDGET)) {
      if (!test::shownWithin(*widget, *dialog)) continue;
      graphene_rect_t bounds;
      // Bounds are taken in the window's coordinates, so 0 and the window's width are the limits.
      // In a window 420 wide, a part at x 300 that is 130 wide ends at 430 and fails.
      ASSERT_TRUE(gtk_widget_compute_bounds(widget->gobj(), GTK_WIDGET(window->gobj()), &bounds));
      EXPECT_GE(bounds.origin.x, 0) << G_OBJECT_TYPE_NAME(widget->gobj()) << " " << widget->get_name();
      EXPECT_LE(bounds.origin.x + bounds.size.width, window->get_width())
          << G_OBJECT_TYPE_NAME(widget->gobj()) << " " << widget->get_name();
    }
  }

  // Made once GTK is up.
  std::vector<bool> showings;
  std::vector<Answer> answers;
  // Declared from the inside out, after the vectors the callbacks write to: members are destroyed
  // in reverse, so the order is the same as in TearDown and the vectors go last.
  std::unique_ptr<ScriptDialogOverlay> dialog;
  std::unique_ptr<Gtk::Label> page;
  std::unique_ptr<Gtk::Overlay> overlay;
  std::unique_ptr<Gtk::Window> window;
};

using DialogCard = DialogWindow;
using DialogKeys = DialogWindow;
using DialogPointer = DialogWindow;

TEST_F(DialogCard, EachKindFitsTheWindowWithThePagesTextAsItIs) {
  // Read as markup, the tags would vanish into formatting. The 200 letters have no space to break
  // at, and 420 pixels leave barely two for each, so the label has to break inside the word to
  // fit.
  const std::string markup = "<b>gras</b> & <i>penché</i> " + std::string(200, 'x') + " fin";
  struct Row {
    ScriptDialogKind kind;
    const char* title;
    const char* accept;
    const char* cancel;  // nullptr: no cancel button
    bool entry;
  };
  const Row rows[] = {
      {ScriptDialogKind::alert, "127.0.0.1 indique", "OK", nullptr, false},
      {ScriptDialogKind::confirm, "127.0.0.1 indique", "OK", "Annuler", false},
      {ScriptDialogKind::prompt, "127.0.0.1 indique", "OK", "Annuler", true},
      {ScriptDialogKind::leavePage, "Quitter 127.0.0.1 ?", "Quitter la page", "Rester", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title + std::string(" ") + row.accept);
    answers.clear();
    dialog->show(request(row.kind, markup, "défaut"));
    ASSERT_TRUE(dialog->get_visible());
    EXPECT_EQ(dialog->title().get_text(), row.title);
    if (row.kind != ScriptDialogKind::leavePage) {
      EXPECT_EQ(dialog->message().get_text().raw(), markup) << "the page's text is shown as it is";
    }
    EXPECT_FALSE(dialog->message().get_use_markup());
    EXPECT_EQ(dialog->acceptButton().get_label(), row.accept);
    // The button is there for every kind and only its visibility changes, so an alert hides it.
    EXPECT_EQ(dialog->cancelButton().get_visible(), row.cancel != nullptr);
    if (row.cancel) {
      EXPECT_EQ(dialog->cancelButton().get_label(), row.cancel);
    }
    EXPECT_EQ(dialog->entry().get_visible(), row.entry);
    expectInsideWindow();

    // Cancel is pressed wherever it shows, so confirm, prompt and leavePage must answer false,
    // while the alert, with OK alone, must answer true.
    test::click(row.cancel ? dialog->cancelButton() : dialog->acceptButton());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].accepted, row.cancel == nullptr);
    EXPECT_FALSE(dialog->get_visible());
  }
}

TEST_F(DialogCard, AfterTheThirdInARowThePageCanBeSilencedUntilItChanges) {
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    dialog->show(request(ScriptDialogKind::alert, "Alerte " + std::to_string(i)));
    EXPECT_EQ(dialog->silence().get_visible(), i == 3);
    if (i == 3) {
      EXPECT_EQ(dialog->silence().get_label(), "Empêcher cette page d'ouvrir d'autres dialogues");
      expectInsideWindow();
      // Silencing comes before OK because an answered card leaves the screen.
      test::click(dialog->silence());
    }
    test::click(dialog->acceptButton());
  }
  // Silenced: the next ones are cancelled at once and nothing shows.
  dialog->show(request(ScriptDialogKind::confirm, "Encore ?"));
  EXPECT_FALSE(dialog->get_visible());
  // Three alerts filled positions 0 to 2. The confirm must add the fourth within show() itself, as
  // the main loop is not run in between.
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_FALSE(answers[3].accepted);

  // A new page starts afresh.
  dialog->pageChanged();
  dialog->show(request(ScriptDialogKind::alert, "Nouvelle page"));
  EXPECT_TRUE(dialog->get_visible());
  EXPECT_FALSE(dialog->silence().get_visible());
  test::click(dialog->acceptButton());
}

TEST_F(DialogCard, ADialogDismissedForItsPageLeavesAndTheNextOneShows) {
  auto first = request(ScriptDialogKind::confirm, "Premier");
  auto second = request(ScriptDialogKind::prompt, "Second", "valeur");
  dialog->show(first);
  // A request shown while another is up waits its turn: the card must still read "Premier".
  dialog->show(second);
  EXPECT_EQ(dialog->message().get_text(), "Premier");
  first->dismiss();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].accepted);
  EXPECT_TRUE(dialog->get_visible());
  EXPECT_EQ(dialog->message().get_text(), "Second");
  EXPECT_EQ(dialog->entry().get_text(), "valeur");
  second->dismiss();
  EXPECT_FALSE(dialog->get_visible());
  ASSERT_EQ(answers.size(), 2u);
  // A dismissed request takes no later answer.
  second->accept("trop tard");
  EXPECT_EQ(answers.size(), 2u);
  // Passing from the first request to the second reports nothing, as the card never left the
  // screen. Hiding it in between would add another false and true.
  EXPECT_EQ(showings, (std::vector<bool>{true, false}));
}

TEST_F(DialogCard, ARequestDroppedUnansweredCancelsItself) {
  std::optional<Answer> answer;
  {
    // Never shown, and destroyed at the closing brace. The optional lives outside the block, so it
    // tells a callback that never came from one that said false.
    ScriptDialogRequest dropped(ScriptDialogKind::prompt, "h", "m", "d",
                                [&](bool accepted, const std::string& text) { answer = Answer{accepted, text}; });
  }
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->accepted);
}

TEST_F(DialogKeys, TypingReplacesTheDefaultEnterAcceptsAndEscapeCancels) {
  // Without a window manager, X gives the keyboard to the window under the pointer.
  ASSERT_TRUE(xdotool("mousemove 10 300"));
  test::runUntil([] { return false; }, 200ms);
  ASSERT_TRUE(xdotool("mousemove 200 400"));
  test::runUntil([] { return false; }, 200ms);

  dialog->show(request(ScriptDialogKind::prompt, "Votre nom ?", "Marie"));
  // Nothing focuses or clears the field first. "Jean" comes out only if the card gave the entry
  // the keyboard with its default selected; otherwise the field might read "MarieJean".
  ASSERT_TRUE(xdotool("type Jean"));
  // Keys arrive one by one through the X server, so Return waits until the whole name is in.
  ASSERT_TRUE(test::runUntil([&] { return dialog->entry().get_text() == "Jean"; }, 5s))
      << "the field shows " << dialog->entry().get_text();
  ASSERT_TRUE(xdotool("key Return"));
  ASSERT_TRUE(test::runUntil([&] { return !answers.empty(); }, 5s));
  EXPECT_TRUE(answers[0].accepted);
  EXPECT_EQ(answers[0].text, "Jean");

  for (ScriptDialogKind kind : {ScriptDialogKind::prompt, ScriptDialogKind::confirm, ScriptDialogKind::alert}) {
    // An answer left from the round before would end the wait below at once.
    answers.clear();
    dialog->show(request(kind, "Question", "Marie"));
    test::runUntil([] { return false; }, 100ms);
    ASSERT_TRUE(xdotool("key Escape"));
    ASSERT_TRUE(test::runUntil([&] { return !answers.empty(); }, 5s));
    // Escape refuses an alert too, although its only button accepts.
    EXPECT_FALSE(answers[0].accepted);
    EXPECT_FALSE(dialog->get_visible());
  }
}

}  // namespace
}  // namespace tessaline

namespace tessaline {
namespace {

// The card's buttons answer the mouse as they answer the keyboard: a press on the card is the
// card's, while the backdrop beside it keeps the pointer from the page.
TEST_F(DialogPointer, TheCardsButtonsAnswerAClickAndTheBackdropSwallowsTheRest) {
  auto clickAt = [&](Gtk::Widget& widget) {
    graphene_point_t middle = GRAPHENE_POINT_INIT(static_cast<float>(widget.get_width()) / 2,
                                                  static_cast<float>(widget.get_height()) / 2);
    graphene_point_t inWindow;
    // The result is used as a screen position, which holds only while the window sits at the
    // screen's origin. A button 100 by 40 at (250, 500) has its middle at (50, 20), so the pointer
    // goes to 300 520.
    ASSERT_TRUE(gtk_widget_compute_point(widget.gobj(), GTK_WIDGET(window->gobj()), &middle, &inWindow));
    ASSERT_TRUE(xdotool("mousemove " + std::to_string(static_cast<int>(inWindow.x)) + " " +
                        std::to_string(static_cast<int>(inWindow.y))));
    test::runUntil([] { return false; }, 150ms);
    ASSERT_TRUE(xdotool("click 1"));
  };
  // From elsewhere first, so that the window hears the pointer come in.
  ASSERT_TRUE(xdotool("mousemove 10 300"));
  test::runUntil([] { return false; }, 200ms);

  const struct {
    const char* what;
    bool accept;
  } rows[] = {{"OK", true}, {"Annuler", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    answers.clear();
    dialog->show(request(ScriptDialogKind::confirm, "Continuer ?"));
    // A button just shown has no size until the next layout, and clickAt() would aim at its
    // corner.
    ASSERT_TRUE(test::runUntil([&] { return dialog->acceptButton().get_mapped() && dialog->acceptButton().get_width() > 0; }));
    // A click beside the card, at the window's top corner, goes nowhere: the question stays.
    ASSERT_TRUE(xdotool("mousemove 12 12"));
    test::runUntil([] { return false; }, 150ms);
    ASSERT_TRUE(xdotool("click 1"));
    // There is no event to wait for when nothing should happen, so a stray answer gets 200 ms to
    // turn up.
    test::runUntil([] { return false; }, 200ms);
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(dialog->get_visible());
    clickAt(row.accept ? dialog->acceptButton() : dialog->cancelButton());
    ASSERT_TRUE(test::runUntil([&] { return !answers.empty(); }, 5s)) << "the button did not answer the click";
    EXPECT_EQ(answers.front().accepted, row.accept);
    EXPECT_FALSE(dialog->get_visible());
  }
}

}  // namespace
}  // namespace tessaline

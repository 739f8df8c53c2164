// Keys and mouse buttons go through the X server and GTK's own event handling (xdotool drives
// Xvfb as a person's keyboard and mouse would) and must reach the same actions as the buttons.

#include "app_harness.h"
#include "xdotool.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <glibmm/main.h>
#include <gtkmm/window.h>

#include <cmath>
#include <functional>
#include <optional>
#include <sstream>

namespace tessaline {
namespace {

using namespace std::chrono_literals;

using test::xdotool;

class InputFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto factory = std::make_unique<test::FakeWebViewFactory>();
    webViews = factory.get();
    harness = std::make_unique<test::AppHarness>(std::move(factory), "https://site.example/app-home/");
    ASSERT_TRUE(test::runUntil([&] { return harness->app->window()->get_mapped(); }));
    // Without a window manager, X gives the keyboard to the window under the pointer; GTK takes a
    // button press only once the pointer has been seen moving inside the window.
    ASSERT_TRUE(xdotool("mousemove 10 300"));
    test::runUntil([] { return false; }, 200ms);
    ASSERT_TRUE(xdotool("mousemove 200 400"));
    test::runUntil([] { return false; }, 200ms);
  }
  void TearDown() override { harness.reset(); }

  test::FakeController& controller() { return *webViews->live.back()->controller; }
  // Sends the input and lets GTK handle what follows from it.
  void send(const std::string& arguments) {
    ASSERT_TRUE(xdotool(arguments)) << arguments;
    test::runUntil([] { return false; }, 250ms);
  }

  // Moves the pointer onto the middle of the top screen's widget of this name.
  void pointAt(const std::string& name) {
    Gtk::Widget& widget = harness->named(harness->top(), name);
    ASSERT_TRUE(test::pointerOnto(widget, widget.get_width() / 2.0, widget.get_height() / 2.0)) << name;
    test::runUntil([] { return false; }, 250ms);
  }
  // The pointer belongs to nobody after the mouse's own buttons: the reload button lights up under
  // it, and a click there reloads rather than going to whatever the pointer was over before.
  void expectHoverAndClicksToWork() {
    test::FakeController& page = controller();
    const int reloads = page.reloads;
    Gtk::Widget& reload = harness->named(harness->top(), "reload-button");
    pointAt("reload-button");
    EXPECT_TRUE(test::runUntil([&] { return (reload.get_state_flags() & Gtk::StateFlags::PRELIGHT) != Gtk::StateFlags{}; }))
        << "no hover";
    send("click 1");
    EXPECT_TRUE(test::runUntil([&] { return page.reloads == reloads + 1; })) << "the click was lost";
    send("mousemove 200 400");
  }

  test::FakeWebViewFactory* webViews = nullptr;
  std::unique_ptr<test::AppHarness> harness;
};

using Keyboard = InputFixture;
using MouseButtons = InputFixture;

struct KeyCase {
  const char* keys;
  int backs, forwards, reloads;
  double zoom;
};

TEST_F(Keyboard, DesktopKeysReachTheSameActionsAsTheButtons) {
  controller().history = true;  // so that a back request steps back rather than closing
  const KeyCase cases[] = {
      {"alt+Left", 1, 0, 0, 1.0},         {"XF86Back", 1, 0, 0, 1.0},      {"alt+Right", 0, 1, 0, 1.0},
      {"XF86Forward", 0, 1, 0, 1.0},      {"F5", 0, 0, 1, 1.0},            {"ctrl+r", 0, 0, 1, 1.0},
      {"XF86Reload", 0, 0, 1, 1.0},       {"ctrl+plus", 0, 0, 0, 1.1},     {"ctrl+equal", 0, 0, 0, 1.1},
      {"ctrl+minus", 0, 0, 0, 0.9},       {"ctrl+KP_Add", 0, 0, 0, 1.1},   {"ctrl+0", 0, 0, 0, 1.0},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.keys);
    test::FakeController& page = controller();
    page.backs = page.forwards = page.reloads = 0;
    page.zoomLevel = 1.0;
    send(std::string("key ") + c.keys);
    test::runUntil([&] {
      return page.backs == c.backs && page.forwards == c.forwards && page.reloads == c.reloads &&
             std::abs(page.zoomLevel - c.zoom) < 1e-9;
    });
    EXPECT_EQ(page.backs, c.backs);
    EXPECT_EQ(page.forwards, c.forwards);
    EXPECT_EQ(page.reloads, c.reloads);
    EXPECT_DOUBLE_EQ(page.zoomLevel, c.zoom);
    EXPECT_EQ(harness->stack().size(), 1u);
  }
}

class CloseKeys : public InputFixture, public ::testing::WithParamInterface<const char*> {};

// As in GNOME applications: with no download running, nothing is asked. The key is pressed while
// the application runs as the program runs it, to its end, which the closed window brings.
TEST_P(CloseKeys, CloseTheWindowAtOnce) {
  const std::string keys = std::string("key ") + GetParam();
  Glib::signal_idle().connect_once([keys] { xdotool(keys); });
  // Only a window that stayed open would get here; the test then fails rather than hangs.
  bool timedOut = false;
  auto stop = Glib::signal_timeout().connect(
      [this, &timedOut] {
        timedOut = true;
        harness->app->quit();
        return false;
      },
      10000);
  EXPECT_EQ(harness->app->run(0, nullptr), 0);
  stop.disconnect();
  EXPECT_FALSE(timedOut) << "the window stayed open";
  EXPECT_TRUE(harness->app->get_windows().empty());
  EXPECT_EQ(harness->app->quitQuestion(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Keyboard, CloseKeys, ::testing::Values("ctrl+w", "ctrl+q"),
                         [](const auto& info) { return std::string(info.param).substr(5); });

TEST_F(Keyboard, AltHomeOpensAHomeScreenAndAltLeftClosesItWhenItHasNoHistory) {
  send("key alt+Home");
  ASSERT_TRUE(test::runUntil([&] { return harness->stack().size() == 2u; })) << harness->stack().size();
  EXPECT_EQ(webViews->live.size(), 2u);
  // Keys now go to the new screen, not the covered one.
  send("key F5");
  EXPECT_TRUE(test::runUntil([&] { return webViews->live[1]->controller->reloads == 1; }));
  EXPECT_EQ(webViews->live[0]->controller->reloads, 0);

  send("key alt+Left");
  EXPECT_TRUE(test::runUntil([&] { return harness->stack().size() == 1u; })) << harness->stack().size();
  send("key alt+Left");
  EXPECT_EQ(harness->stack().size(), 1u) << "the last screen stays";
}

TEST_F(Keyboard, FindKeysOpenTheBarStepThroughMatchesAndEscapeGivesTheKeyboardBack) {
  Gtk::Widget& bar = harness->named(harness->top(), "find-bar");
  Gtk::Widget& field = harness->named(harness->top(), "find-field");
  auto inField = [&] {
    Gtk::Widget* focus = harness->app->window()->get_focus();
    return focus && (focus == &field || focus->is_ancestor(field));
  };
  EXPECT_FALSE(bar.get_visible());
  send("key ctrl+f");
  ASSERT_TRUE(bar.get_visible());
  EXPECT_TRUE(inField());

  send("type Pomme");
  test::FakeController& page = controller();
  ASSERT_FALSE(page.finds.empty());
  EXPECT_EQ(page.finds.back(), std::make_pair(std::string("Pomme"), FindStep::first));

  struct StepCase {
    const char* keys;
    FindStep step;
  };
  const StepCase steps[] = {{"Return", FindStep::next},
                            {"shift+Return", FindStep::previous},
                            {"ctrl+g", FindStep::next},
                            {"ctrl+shift+g", FindStep::previous},
                            {"F3", FindStep::next}};
  for (const StepCase& c : steps) {
    SCOPED_TRACE(c.keys);
    page.finds.clear();
    send(std::string("key ") + c.keys);
    ASSERT_EQ(page.finds.size(), 1u) << "one step per key";
    EXPECT_EQ(page.finds[0], std::make_pair(std::string("Pomme"), c.step));
  }

  send("key Escape");
  EXPECT_FALSE(bar.get_visible());
  EXPECT_EQ(page.findStops, 1);
  EXPECT_FALSE(inField()) << "the keyboard goes back to the page";
  // Closed, the bar's keys search nothing.
  page.finds.clear();
  send("key ctrl+g");
  EXPECT_TRUE(page.finds.empty());

  send("key ctrl+p");
  EXPECT_EQ(page.prints, 1);
}

// The red bar is part of the top screen wherever it is drawn, in the screen or as the window's
// title bar: with the keyboard on its home button, as Tab leaves it, the screen's keys still work
// on the top screen, and the button still takes its own.
TEST_F(Keyboard, TheScreensKeysWorkWhileTheRedBarHasTheKeyboard) {
  send("key alt+Home");
  ASSERT_TRUE(test::runUntil([&] { return harness->stack().size() == 2u; })) << harness->stack().size();
  Gtk::Widget& home = harness->named(harness->redBar(), "home-button");
  struct Case {
    const char* keys;
    std::function<bool(test::FakeController&)> done;
  };
  const Case cases[] = {
      {"F5", [](test::FakeController& page) { return page.reloads == 1; }},
      {"ctrl+p", [](test::FakeController& page) { return page.prints == 1; }},
      {"ctrl+minus", [](test::FakeController& page) { return std::abs(page.zoomLevel - 0.9) < 1e-9; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    ASSERT_TRUE(home.grab_focus());
    send(std::string("key ") + c.keys);
    EXPECT_TRUE(test::runUntil([&] { return c.done(*webViews->live[1]->controller); }));
  }
  test::FakeController& covered = *webViews->live[0]->controller;
  EXPECT_EQ(covered.reloads + covered.prints, 0) << "the covered screen heard the keys";
  EXPECT_DOUBLE_EQ(covered.zoomLevel, 1.0);

  ASSERT_TRUE(home.grab_focus());
  send("key ctrl+f");
  EXPECT_TRUE(harness->named(harness->top(), "find-bar").get_visible());

  ASSERT_TRUE(home.grab_focus());
  send("key Return");
  EXPECT_TRUE(test::runUntil([&] { return harness->stack().size() == 3u; })) << "the button's own key";
}

TEST_F(MouseButtons, BackAndForwardButtonsAndControlWheel) {
  // Each step waits for its outcome rather than a fixed time: a loaded machine can take longer
  // than any fixed pause to hand GTK the X events and run the answers they lead to.
  controller().history = true;
  send("click 8");
  EXPECT_TRUE(test::runUntil([&] { return controller().backs == 1; })) << controller().backs;
  send("click 9");
  EXPECT_TRUE(test::runUntil([&] { return controller().forwards == 1; })) << controller().forwards;
  expectHoverAndClicksToWork();

  send("keydown ctrl click 4 keyup ctrl");
  EXPECT_TRUE(test::runUntil([&] { return std::abs(controller().zoomLevel - 1.1) < 1e-9; })) << controller().zoomLevel;
  send("keydown ctrl click 5 click 5 keyup ctrl");
  EXPECT_TRUE(test::runUntil([&] { return std::abs(controller().zoomLevel - 0.9) < 1e-9; })) << controller().zoomLevel;
  send("click 5");  // a plain wheel scrolls the page and leaves the zoom alone
  EXPECT_DOUBLE_EQ(controller().zoomLevel, 0.9);

  controller().history = false;
  send("key alt+Home");
  ASSERT_TRUE(test::runUntil([&] { return harness->stack().size() == 2u; })) << harness->stack().size();
  // GTK finds the widget under a still pointer only when it moves again.
  send("mousemove 210 410");
  send("click 8");
  EXPECT_TRUE(test::runUntil([&] { return harness->stack().size() == 1u; })) << harness->stack().size();

  // The screen under the pointer has gone; the buttons still reach the one left, and nothing of
  // the one that went keeps the pointer.
  test::FakeController& left = controller();
  left.history = true;
  const int backs = left.backs, forwards = left.forwards;
  send("click 9");
  EXPECT_TRUE(test::runUntil([&] { return left.forwards == forwards + 1; })) << left.forwards;
  send("click 8");
  EXPECT_TRUE(test::runUntil([&] { return left.backs == backs + 1; })) << left.backs;
  EXPECT_EQ(harness->stack().size(), 1u);
  expectHoverAndClicksToWork();
}

// The first input of a test process opens the way to the display (on GNOME's compositor, a
// remote-desktop session). The main loop may meanwhile run a callback of the test's that sends
// input of its own, as a watch that answers a dialog with Escape does: both go out, and neither
// waits on the other. Its own suite, so that nothing has sent input before it.
class FirstInput : public ::testing::Test {
 protected:
  void SetUp() override {
    harness = std::make_unique<test::AppHarness>(std::make_unique<test::FakeWebViewFactory>(),
                                                 "https://site.example/app-home/");
    ASSERT_TRUE(test::runUntil([&] { return harness->app->window()->get_mapped(); }));
  }
  std::unique_ptr<test::AppHarness> harness;
};

TEST_F(FirstInput, InputThatTheMainLoopSendsWhileTheFirstGoesOutGoesOutToo) {
  std::optional<bool> nested;
  Glib::signal_timeout().connect_once([&] { nested = test::pressKeys("Shift_L"); }, 0);
  EXPECT_TRUE(test::pressKeys("Shift_L"));
  EXPECT_TRUE(test::runUntil([&] { return nested.has_value(); }));
  EXPECT_EQ(nested, std::optional<bool>(true));
}

}  // namespace
}  // namespace tessaline

// The application root with fake platform services: window, home screen, theme and the order in
// which start-up talks to the push service.

#include "fakes.h"
#include "log_capture.h"
#include "main_loop.h"
#include "my_app.h"
#include "quit_question.h"
#include "screen_stack.h"
#include "web_view_screen.h"
#include "widget_tree.h"
#include "window_frame.h"
#include "window_state.h"
#include "xdotool.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <gdk/x11/gdkx.h>
#include <gdkmm/monitor.h>
#include <giomm/listmodel.h>
#include <gtkmm/label.h>
#include <gtkmm/settings.h>

namespace tessaline {
namespace {

constexpr const char* kPushId = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";

class AppFixture : public ::testing::Test {
 protected:
  void start() {
    auto connectivityFake = std::make_unique<test::ScriptedConnectivityQuery>();
    auto webViewFake = std::make_unique<test::FakeWebViewFactory>();
    auto pushFake = std::make_unique<test::FakePushClient>();
    connectivity = connectivityFake.get();
    webViews = webViewFake.get();
    push = pushFake.get();
    push->fail = pushFails;
    Platform platform{std::move(connectivityFake), std::move(webViewFake), std::move(pushFake)};
    // A fresh id each time: an application stays exported on the session bus under its id.
    static int instance = 0;
    const std::string id = "org.tessaline.TessalineTest" + std::to_string(++instance);
    app = MyApp::create(std::move(platform), AppOptions{id, "https://site.example/app-home/", kPushId,
                                                        /*nonUnique=*/true, windowStateFile});
    if (onWindow) app->signal_window_added().connect(onWindow);
    push->windowVisible = [this] { return app->window() && app->window()->get_visible(); };
    ASSERT_TRUE(app->register_application());
    app->activate();
  }
  void TearDown() override {
    if (app && app->window()) app->window()->destroy();
    test::drainEvents();
    app.reset();
  }

  Gtk::Widget* offlinePanel() { return test::findByName(*app->window(), "offline-panel"); }
  bool panelShown() {
    Gtk::Widget* panel = offlinePanel();
    return panel && test::shownWithin(*panel, *app->window()) && panel->get_mapped();
  }

  bool pushFails = false;
  std::string windowStateFile;
  std::function<void(Gtk::Window*)> onWindow;
  test::ScriptedConnectivityQuery* connectivity = nullptr;
  test::FakeWebViewFactory* webViews = nullptr;
  test::FakePushClient* push = nullptr;
  Glib::RefPtr<MyApp> app;
};

using AppRoot = AppFixture;
using StartUp = AppFixture;

// The window's size and maximized state, kept in a file of the test's own between two runs.
class WindowMemory : public AppFixture {
 protected:
  void SetUp() override {
    scratch = g_dir_make_tmp("window-memory-XXXXXX", nullptr);
    windowStateFile = std::string(scratch) + "/org.example.App/window.ini";
  }
  void TearDown() override {
    AppFixture::TearDown();
    g_unlink(windowStateFile.c_str());
    g_rmdir((std::string(scratch) + "/org.example.App").c_str());
    g_rmdir(scratch);
    g_free(scratch);
  }
  void writeState(const std::string& text) {
    g_mkdir_with_parents((std::string(scratch) + "/org.example.App").c_str(), 0700);
    ASSERT_TRUE(g_file_set_contents(windowStateFile.c_str(), text.c_str(), -1, nullptr));
  }
  std::string readState() {
    gchar* text = nullptr;
    if (!g_file_get_contents(windowStateFile.c_str(), &text, nullptr, nullptr)) return "";
    std::string result(text);
    g_free(text);
    return result;
  }
  void stop() {
    app->window()->close();
    test::drainEvents();
    app.reset();
  }
  // The size and maximized state the window starts with, as it is handed to the toolkit.
  WindowState startAndLook() {
    WindowState seen;
    onWindow = [&seen](Gtk::Window* window) {
      window->get_default_size(seen.width, seen.height);
      seen.maximized = window->is_maximized();
    };
    start();
    return seen;
  }

  gchar* scratch = nullptr;
};

TEST_F(WindowMemory, TheSizeTheUserLeftComesBackAtTheNextStart) {
  EXPECT_EQ(startAndLook(), (WindowState{420, 820, false})) << "the first start";
  // As the user drags the window's edge: GTK keeps the default size at the window's size.
  app->window()->set_default_size(600, 700);
  ASSERT_TRUE(test::runUntil([&] { return app->window()->get_width() == 600; }));
  stop();
  EXPECT_EQ(parseWindowState(readState(), {}), (WindowState{600, 700, false})) << readState();

  EXPECT_EQ(startAndLook(), (WindowState{600, 700, false}));
  ASSERT_TRUE(test::runUntil([&] { return app->window()->get_width() == 600 && app->window()->get_height() == 700; }));
}

// Asked only once the window is on the screen: weston ends a program whose window asks before it
// is first shown. Granted wherever something manages windows; bare X has nothing to grant it.
TEST_F(WindowMemory, AMaximizedWindowIsMaximizedOnceShown) {
  const struct {
    const char* display;
    bool granted;
  } rows[] = {{"X11 without a window manager (Xvfb)", false}, {"X11 with a window manager", true}, {"Wayland", true}};
  writeState("[Window]\nwidth=600\nheight=700\nmaximized=true\n");
  std::vector<bool> mappedAsMaximized;
  onWindow = [&mappedAsMaximized](Gtk::Window* window) {
    window->property_maximized().signal_changed().connect([&mappedAsMaximized, window] {
      if (window->is_maximized()) mappedAsMaximized.push_back(window->get_mapped());
    });
  };
  const WindowState seen = startAndLook();
  EXPECT_EQ(seen, (WindowState{600, 700, false})) << "as handed to the toolkit";
  ASSERT_TRUE(test::runUntil([&] { return app->window()->get_mapped(); }));

  GdkDisplay* display = gdk_display_get_default();
  const auto* row = &rows[2];
  if (std::string(G_OBJECT_TYPE_NAME(display)) == "GdkX11Display") {
    // The X11 back end's calls are deprecated from GTK 4.18 with nothing in their place.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const std::string manager = gdk_x11_screen_get_window_manager_name(gdk_x11_display_get_screen(display));
    G_GNUC_END_IGNORE_DEPRECATIONS
    row = &rows[manager == "unknown" ? 0 : 1];
  }
  SCOPED_TRACE(row->display);
  if (row->granted) {
    EXPECT_TRUE(test::runUntil([&] { return app->window()->is_maximized(); }));
  } else {
    test::runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(app->window()->is_maximized());
  }
  for (const bool mapped : mappedAsMaximized) EXPECT_TRUE(mapped) << "maximized before it was shown";
  // The size it comes back to is the one kept.
  int width = 0, height = 0;
  app->window()->get_default_size(width, height);
  EXPECT_EQ(width, 600);
  EXPECT_EQ(height, 700);
}

TEST_F(WindowMemory, ANonsenseFileGivesTheDefaultsAndIsWrittenAnewAtClose) {
  writeState("[Window]\nwidth=-3\nheight=lots\nmaximized=2\n\xff\xfe");
  EXPECT_EQ(startAndLook(), (WindowState{420, 820, false}));
  stop();
  EXPECT_EQ(parseWindowState(readState(), {}), (WindowState{420, 820, false})) << readState();
}

TEST_F(WindowMemory, ASizeLargerThanTheScreenIsFittedToIt) {
  writeState("[Window]\nwidth=5000\nheight=4000\n");
  start();
  ASSERT_TRUE(test::runUntil([&] { return app->window()->get_mapped(); }));
  // The test display's one monitor, whatever size the display gives it.
  auto monitor = std::dynamic_pointer_cast<Gdk::Monitor>(app->window()->get_display()->get_monitors()->get_object(0));
  ASSERT_TRUE(monitor);
  Gdk::Rectangle area;
  monitor->get_geometry(area);
  ASSERT_LT(area.get_width(), 5000);
  ASSERT_LT(area.get_height(), 4000);
  int width = 0, height = 0;
  app->window()->get_default_size(width, height);
  EXPECT_EQ(width, area.get_width());
  EXPECT_EQ(height, area.get_height());
  EXPECT_LE(app->window()->get_width(), area.get_width());
  EXPECT_LE(app->window()->get_height(), area.get_height());
}

// Where the desktop lets the application draw its frame, the red bar is the window's title bar,
// with the window's controls where the desktop's layout puts them; elsewhere the desktop draws the
// frame and the red bar tops the screen, as it always did. Either way one red bar, and the page's
// column starts right under it.
class WindowFrame : public AppFixture {
 protected:
  void SetUp() override {
    test::initGtk();
    auto settings = Gtk::Settings::get_default();
    layoutBefore = settings->property_gtk_decoration_layout().get_value();
    settings->property_gtk_decoration_layout() = "close:maximize";
  }
  void TearDown() override {
    AppFixture::TearDown();
    Gtk::Settings::get_default()->property_gtk_decoration_layout() = layoutBefore;
  }
  Glib::ustring layoutBefore;
};

struct FrameRow {
  const char* display;
  bool redBarIsTitleBar;
};

TEST_F(WindowFrame, OneRedBarWhereverTheFrameIsDrawn) {
  const FrameRow rows[] = {
      {"X11 without a compositing manager (Xvfb)", false},
      {"X11 with a compositing manager", true},
      {"Wayland, the application draws frames (mutter, weston)", true},
      {"Wayland, the compositor draws frames (KWin, sway)", false},
  };
  start();
  ASSERT_TRUE(test::runUntil([&] { return app->window()->get_mapped(); }));
  GdkDisplay* display = gdk_display_get_default();
  const FrameEvidence evidence = frameEvidenceOf(display);
  const bool serverFrames =
      std::find(evidence.waylandGlobals.begin(), evidence.waylandGlobals.end(),
                "org_kde_kwin_server_decoration_manager") != evidence.waylandGlobals.end();
  const FrameRow* row = nullptr;
  if (evidence.display == FrameEvidence::Display::x11) row = &rows[gdk_display_is_composited(display) ? 1 : 0];
  if (evidence.display == FrameEvidence::Display::wayland) row = &rows[serverFrames ? 3 : 2];
  ASSERT_NE(row, nullptr) << "a display of another kind";
  SCOPED_TRACE(row->display);

  Gtk::Window& window = *app->window();
  Gtk::Widget& screen = *app->screens()->top();
  Gtk::Widget* screenBar = test::findByName(screen, "top-bar");
  ASSERT_NE(screenBar, nullptr);
  GtkWidget* titlebar = gtk_window_get_titlebar(window.gobj());
  // The toolkit's own title bar, grey with the window's title, would be a second bar.
  EXPECT_TRUE(test::findByType(window, GTK_TYPE_HEADER_BAR).empty());
  const Gtk::Widget* redBar = nullptr;
  if (row->redBarIsTitleBar) {
    ASSERT_NE(titlebar, nullptr);
    Gtk::Widget& handle = *Glib::wrap(titlebar);
    EXPECT_EQ(handle.get_name(), "title-bar");
    EXPECT_TRUE(GTK_IS_WINDOW_HANDLE(titlebar)) << "dragging the bar would not move the window";
    Gtk::Widget* bar = test::findByName(handle, "top-bar");
    ASSERT_NE(bar, nullptr);
    redBar = bar;
    EXPECT_FALSE(test::shownWithin(*screenBar, window)) << "a second red bar in the screen";
    for (const char* name : {"home-button", "logo"}) {
      Gtk::Widget* part = test::findByName(*bar, name);
      EXPECT_TRUE(part && test::shownWithin(*part, window)) << name;
    }
    // As "close:maximize" places them: close at the start, maximize at the end.
    struct Side {
      const char* name;
      const char* shows;
      const char* hides;
    };
    for (const Side& side : {Side{"window-controls-start", "close", "maximize"},
                             Side{"window-controls-end", "maximize", "close"}}) {
      Gtk::Widget* controls = test::findByName(*bar, side.name);
      ASSERT_NE(controls, nullptr) << side.name;
      bool shows = false, hides = true;
      for (Gtk::Widget* button : test::findByType(*controls, GTK_TYPE_BUTTON)) {
        if (!test::shownWithin(*button, window)) continue;
        shows = shows || button->has_css_class(side.shows);
        hides = hides && !button->has_css_class(side.hides);
      }
      EXPECT_TRUE(shows) << side.name << " lacks " << side.shows;
      EXPECT_TRUE(hides) << side.name << " has " << side.hides;
    }
    // GNOME's own layout puts nothing that a window draws at the start ("appmenu" is the shell's):
    // that side is hidden, as GTK's header bar hides it, not left for screen readers to find as
    // an empty group.
    Gtk::Settings::get_default()->property_gtk_decoration_layout() = "appmenu:close";
    Gtk::Widget* start = test::findByName(*bar, "window-controls-start");
    Gtk::Widget* end = test::findByName(*bar, "window-controls-end");
    EXPECT_TRUE(test::runUntil([&] { return !start->get_visible(); })) << "an empty side shows";
    EXPECT_TRUE(test::shownWithin(*end, window)) << "the close button's side is hidden";
  } else {
    EXPECT_EQ(titlebar, nullptr) << "the desktop draws the frame";
    EXPECT_TRUE(test::shownWithin(*screenBar, window));
    redBar = screenBar;
  }

  // Nothing between the red bar and the first of the screen's parts shown below it.
  Gtk::Widget* below = screen.get_first_child();
  while (below && (below == screenBar || !below->get_visible())) below = below->get_next_sibling();
  ASSERT_NE(below, nullptr);
  graphene_point_t barBottom, belowTop;
  const graphene_point_t bottomLeft = GRAPHENE_POINT_INIT(0.0f, static_cast<float>(redBar->get_height()));
  const graphene_point_t origin = GRAPHENE_POINT_INIT(0.0f, 0.0f);
  ASSERT_TRUE(gtk_widget_compute_point(const_cast<GtkWidget*>(redBar->gobj()), GTK_WIDGET(window.gobj()), &bottomLeft, &barBottom));
  ASSERT_TRUE(gtk_widget_compute_point(below->gobj(), GTK_WIDGET(window.gobj()), &origin, &belowTop));
  EXPECT_FLOAT_EQ(belowTop.y, barBottom.y);
}

// The red bar that is the window's title bar answers the user's pointer as a title bar does: a
// double click maximizes the window, and another gives it back its size.
TEST_F(WindowFrame, DoubleClickingTheRedBarMaximizesTheWindowAndAgainRestoresIt) {
  start();
  ASSERT_TRUE(test::runUntil([&] { return app->window()->get_mapped(); }));
  Gtk::Window& window = *app->window();
  GtkWidget* titlebar = gtk_window_get_titlebar(window.gobj());
  if (!titlebar) {
    GTEST_SKIP() << "the desktop draws the window's frame on this display, and its window manager (none under "
                    "Xvfb) answers clicks on it";
  }
  Gtk::Widget* logo = test::findByName(*Glib::wrap(titlebar), "logo");
  ASSERT_NE(logo, nullptr);
  ASSERT_FALSE(window.is_maximized());
  int width = 0;
  // The user's double-click time as a slow hand sets it: each press is sent once the window has
  // seen the one before, which on a busy machine may take longer than the default 400 ms.
  auto settings = Gtk::Settings::get_default();
  const int doubleClickTime = settings->property_gtk_double_click_time().get_value();
  settings->property_gtk_double_click_time() = 1000;
  struct Restore {
    Glib::RefPtr<Gtk::Settings> settings;
    int time;
    ~Restore() { settings->property_gtk_double_click_time() = time; }
  } restore{settings, doubleClickTime};
  for (const bool maximized : {true, false}) {
    SCOPED_TRACE(maximized ? "maximizing" : "restoring");
    // A press within the double-click time of the last pair would count as its third.
    test::runUntil([] { return false; }, std::chrono::milliseconds(1100));
    ASSERT_TRUE(test::runUntil([&] { return logo->get_mapped() && logo->get_width() > 0; }));
    if (maximized) width = window.get_width();
    ASSERT_TRUE(test::pointerOnto(*logo, 4, 4));
    ASSERT_TRUE(test::xdotool("click 1 click 1"));
    EXPECT_TRUE(test::runUntil([&] { return window.is_maximized() == maximized; }, std::chrono::seconds(5)));
    if (maximized) {
      EXPECT_TRUE(test::runUntil([&] { return window.get_width() > width; })) << window.get_width() << " wide";
    } else {
      EXPECT_TRUE(test::runUntil([&] { return window.get_width() == width; }))
          << window.get_width() << " wide, " << width << " before";
    }
  }
}

TEST_F(AppRoot, OpensOneTitledWindowWithTheHomeScreen) {
  start();
  ASSERT_NE(app->window(), nullptr);
  EXPECT_EQ(app->window()->get_title(), "Tessaline");
  int width = 0, height = 0;
  app->window()->get_default_size(width, height);
  EXPECT_EQ(width, 420);
  EXPECT_EQ(height, 820);
  ASSERT_EQ(app->screens()->size(), 1u);
  EXPECT_NE(dynamic_cast<WebViewScreen*>(app->screens()->top()), nullptr);
  ASSERT_EQ(webViews->live.size(), 1u);
  EXPECT_EQ(webViews->live[0]->url, "https://site.example/app-home/");

  // A second launch reaches the running instance as another activation: same window, no other.
  app->activate();
  EXPECT_EQ(app->get_windows().size(), 1u);
  EXPECT_EQ(app->screens()->size(), 1u);
}

TEST_F(AppRoot, StaysLightWhenTheDesktopPrefersDark) {
  test::initGtk();
  Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = true;
  start();
  EXPECT_FALSE(Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme().get_value());
  EXPECT_EQ(Gtk::Settings::get_default()->property_gtk_theme_name().get_value(), "Default");
}

// Setting either property reloads every style sheet, even to the value it already has: a cost at
// every start for nothing.
TEST_F(AppRoot, ThemeIsSetOnlyWhereItDiffers) {
  test::initGtk();
  struct Case {
    const char* theme;
    bool dark;
  };
  auto settings = Gtk::Settings::get_default();
  for (const Case c : {Case{"Default", false}, Case{"Default", true}, Case{"HighContrast", false}}) {
    settings->property_gtk_theme_name() = c.theme;
    settings->property_gtk_application_prefer_dark_theme() = c.dark;
    int themeSets = 0, darkSets = 0;
    auto onTheme = settings->property_gtk_theme_name().signal_changed().connect([&] { ++themeSets; });
    auto onDark =
        settings->property_gtk_application_prefer_dark_theme().signal_changed().connect([&] { ++darkSets; });
    start();
    onTheme.disconnect();
    onDark.disconnect();
    EXPECT_EQ(settings->property_gtk_theme_name().get_value(), "Default") << c.theme;
    EXPECT_FALSE(settings->property_gtk_application_prefer_dark_theme().get_value()) << c.theme;
    EXPECT_EQ(themeSets, std::string(c.theme) == "Default" ? 0 : 1) << c.theme << (c.dark ? " dark" : "");
    EXPECT_EQ(darkSets, c.dark ? 1 : 0) << c.theme << (c.dark ? " dark" : "");
    app->window()->destroy();
    test::drainEvents();
    app.reset();
  }
}

TEST_F(AppRoot, OfflinePanelAppearsAndRetryBringsThePageBack) {
  start();
  connectivity->answer(ConnectivityKind::none);
  ASSERT_TRUE(test::runUntil([&] { return panelShown(); }));
  auto texts = test::visibleLabels(*offlinePanel());
  EXPECT_EQ(texts, (std::vector<std::string>{"Pas de connexion", "Réessayer"}));

  connectivity->answerAutomatically(ConnectivityKind::wifi);
  auto buttons = test::findByType(*offlinePanel(), GTK_TYPE_BUTTON);
  ASSERT_EQ(buttons.size(), 1u);
  test::click(*buttons[0]);
  ASSERT_TRUE(test::runUntil([&] { return !panelShown(); }));
  ASSERT_EQ(webViews->live.size(), 1u);
  EXPECT_TRUE(test::shownWithin(webViews->live[0]->widget(), *app->window()));
}

TEST_F(StartUp, WindowComesFirstThenRegistrationThenPermission) {
  start();
  ASSERT_EQ(push->calls.size(), 2u);
  EXPECT_EQ(push->calls[0].what, "initialize");
  EXPECT_EQ(push->calls[1].what, "requestPermission");
  EXPECT_TRUE(push->calls[0].windowVisible) << "the window never waits for the push service";
  EXPECT_TRUE(push->calls[1].windowVisible);
  EXPECT_EQ(push->appId, kPushId);
  EXPECT_EQ(push->fallbackToSettings, std::optional<bool>(true));
}

TEST_F(StartUp, FailingPushServiceIsOneLogLineAndTheScreenWorksOn) {
  test::LogCapture log;
  pushFails = true;
  start();
  test::drainEvents();
  auto warnings = log.warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].message.find("Push registration failed"), std::string::npos);

  connectivity->answer(ConnectivityKind::none);
  ASSERT_TRUE(test::runUntil([&] { return panelShown(); }));
  connectivity->answerAutomatically(ConnectivityKind::ethernet);
  test::click(*test::findByType(*offlinePanel(), GTK_TYPE_BUTTON)[0]);
  EXPECT_TRUE(test::runUntil([&] { return !panelShown(); }));
}

// Quitting while downloads run asks first, counting every download of the program as they come
// and end; once none runs there is nothing to ask, and the window stays as if the user waited.
TEST_F(AppRoot, TheQuitQuestionCountsTheDownloadsAsTheyComeAndGoesWhenNoneRuns) {
  start();
  ASSERT_FALSE(webViews->live.empty());
  const auto& downloads = webViews->live.back()->events.downloads;
  ASSERT_TRUE(downloads);
  auto started = [&](const std::string& name) {
    auto download = std::make_shared<Download>();
    download->setCancel([] {});
    download->setFileName(name);
    downloads->add(download);
    return download;
  };
  auto headline = [&] {
    QuitQuestion* question = app->quitQuestion();
    Gtk::Widget* label = question ? test::findByName(*question, "quit-headline") : nullptr;
    return label ? std::string(dynamic_cast<Gtk::Label*>(label)->get_text()) : std::string();
  };
  auto first = started("rapport.pdf");
  ASSERT_TRUE(test::focusWindowOf(*app->window()));
  ASSERT_TRUE(test::pressKeys("ctrl+q"));
  ASSERT_TRUE(test::runUntil([&] { return headline() == "Un téléchargement est en cours."; })) << headline();
  auto second = started("verger.pdf");
  EXPECT_EQ(headline(), "2 téléchargements sont en cours.");
  first->finish("/nonexistent/rapport.pdf", "rapport.pdf");
  EXPECT_EQ(headline(), "Un téléchargement est en cours.");
  second->fail(Download::State::failed, "Le téléchargement a été interrompu.");
  EXPECT_TRUE(test::runUntil([&] { return app->quitQuestion() == nullptr; }));
  test::drainEvents();
  EXPECT_TRUE(app->window()->get_visible());
}

}  // namespace
}  // namespace tessaline

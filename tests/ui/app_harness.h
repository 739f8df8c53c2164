#pragma once

#include "fakes.h"
#include "main_loop.h"
#include "my_app.h"
#include "screen_stack.h"
#include "web_view_screen.h"
#include "widget_tree.h"

#include <string>

namespace tessaline::test {

// The real application root on the test display, with the web views the test chooses, a
// connectivity query that stays connected until told otherwise, and a push client that answers.
struct AppHarness {
  AppHarness(std::unique_ptr<WebViewFactory> webViews, const std::string& homeUrl) {
    auto connectivityFake = std::make_unique<ScriptedConnectivityQuery>();
    connectivity = connectivityFake.get();
    Platform platform{std::move(connectivityFake), std::move(webViews), std::make_unique<FakePushClient>()};
    static int instance = 0;
    // A fresh id each time: an application stays exported on the session bus under its id.
    app = MyApp::create(std::move(platform), AppOptions{"org.tessaline.HarnessTest" + std::to_string(++instance),
                                                        homeUrl, "1b4e28ba-2fa1-41d2-883f-0016d3cca427", true});
    app->register_application();
    app->activate();
  }
  ~AppHarness() {
    if (app->window()) app->window()->destroy();
    drainEvents();
  }

  ScreenStack& stack() { return *app->screens(); }
  WebViewScreen& screen(std::size_t i) { return *dynamic_cast<WebViewScreen*>(stack().at(i)); }
  WebViewScreen& top() { return *dynamic_cast<WebViewScreen*>(stack().top()); }
  Gtk::Widget& named(Gtk::Widget& root, const std::string& name) {
    Gtk::Widget* found = findByName(root, name);
    if (!found) throw std::runtime_error("no widget named " + name);
    return *found;
  }
  // The red bar the user sees: the window's title bar where the window draws its own frame, the
  // top screen's own bar elsewhere.
  Gtk::Widget& redBar() {
    Gtk::Window* window = app->window();
    Gtk::Widget* titleBar = window ? window->get_titlebar() : nullptr;
    if (titleBar && titleBar->get_name() == "title-bar") return *titleBar;
    return named(top(), "top-bar");
  }
  // The button the user sees: where the desktop lets the window draw its own frame, the red bar
  // with its home button is the window's title bar, and the screen's own stays hidden.
  void press(const std::string& buttonName) {
    Gtk::Widget& inScreen = named(top(), buttonName);
    Gtk::Window* window = app->window();
    if (window && !shownWithin(inScreen, *window)) {
      for (Gtk::Widget* candidate : findAllByName(*window, buttonName)) {
        if (shownWithin(*candidate, *window)) return click(*candidate);
      }
    }
    click(inScreen);
  }

  ScriptedConnectivityQuery* connectivity = nullptr;
  Glib::RefPtr<MyApp> app;
};

}  // namespace tessaline::test

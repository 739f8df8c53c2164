#include "my_app.h"

#include "connectivity_query.h"
#include "connectivity_watch.h"
#include "permission_bar.h"
#include "download.h"
#include "download_list.h"
#include "mouse_side_buttons.h"
#include "navigation_policy.h"
#include "popup_window.h"
#include "push_client.h"
#include "quit_question.h"
#include "resources.h"
#include "screen_stack.h"
#include "web_view.h"
#include "top_bar.h"
#include "web_view_screen.h"
#include "window_frame.h"
#include "window_keys.h"
#include "window_state.h"

#include <giomm/notification.h>
#include <glibmm/miscutils.h>
#include <gdkmm/monitor.h>
#include <gdkmm/surface.h>
#include <glibmm/main.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/settings.h>
#include <gtkmm/windowhandle.h>
#include <sigc++/adaptors/track_obj.h>

namespace tessaline {

namespace {

constexpr int kDefaultWidth = 420;
constexpr int kDefaultHeight = 820;

// Unhandled failures of work nothing waits for end here: one log line, and the user sees nothing.
void reportUnhandled(const char* what, const std::optional<std::string>& error) {
  if (error) g_warning("%s failed: %s", what, error->c_str());
}

}  // namespace

MyApp::MyApp(Platform platform, AppOptions options)
    : Gtk::Application(options.applicationId,
                       options.nonUnique ? Gio::Application::Flags::NON_UNIQUE : Gio::Application::Flags::NONE),
      platform_(std::move(platform)), options_(std::move(options)), downloads_(std::make_shared<DownloadList>()) {
  // GLib allows the user-visible name to be set once per process.
  static const bool named = (Glib::set_application_name("Tessaline"), true);
  (void)named;
}

MyApp::~MyApp() {
  *alive_ = false;
  quitQuestion_.reset();
  popups_.clear();
}

Glib::RefPtr<MyApp> MyApp::create(Platform platform, AppOptions options) {
  return Glib::make_refptr_for_instance<MyApp>(new MyApp(std::move(platform), std::move(options)));
}

void MyApp::on_startup() {
  Gtk::Application::on_startup();

  // The site is designed on a light background; a dark desktop theme would clash with it. Either
  // setting reloads every style sheet even when set to the value it has, so only a change is made.
  auto settings = Gtk::Settings::get_default();
  if (settings->property_gtk_theme_name().get_value() != "Default")
    settings->property_gtk_theme_name() = "Default";
  if (settings->property_gtk_application_prefer_dark_theme())
    settings->property_gtk_application_prefer_dark_theme() = false;

  installStyleSheet();

  // Windows the application does not make itself, such as WebKit's file choosers, get the icon too.
  Gtk::Window::set_default_icon_name(options_.applicationId);

  // Quitting is closing the main window, which asks first while downloads run.
  add_action("quit", [this] {
    if (window_ && window_->get_visible()) {
      window_->close();
    } else {
      quit();
    }
  });
}

void MyApp::on_shutdown() {
  // Quitting the application ends it without closing the window first.
  if (window_ && window_->get_visible()) keepWindowState();
  Gtk::Application::on_shutdown();
}

void MyApp::on_activate() {
  // A second launch lands here in the running instance: bring its window forward.
  if (window_) {
    window_->present();
    return;
  }
  createWindow();
  window_->present();
  registerForPush();
}

void MyApp::createWindow() {
  window_ = std::make_unique<Gtk::ApplicationWindow>();
  window_->set_title("Tessaline");
  // Closed, the window is only hidden, which ends the application: the toolkit would otherwise
  // destroy it under the application's own reference, which start-up's end and late answers
  // (a download that ends, the push service's) still reach through.
  window_->set_hide_on_close(true);
  const WindowState defaults{kDefaultWidth, kDefaultHeight, false};
  const WindowState kept =
      options_.windowStateFile.empty() ? defaults : loadWindowState(options_.windowStateFile, defaults);
  window_->set_default_size(kept.width, kept.height);
  if (kept.maximized) {
    // Only once the window is on the screen: weston ends a program whose surface asks to be
    // maximized before it is first shown (a protocol error), and the next start would again.
    auto once = std::make_shared<sigc::connection>();
    *once = window_->signal_map().connect([this, once] {
      once->disconnect();
      window_->maximize();
    });
  }
  // A size kept from a larger screen would put the bottom bar out of reach. Fitted once the
  // window knows its monitor and before it first shows, so it opens at the fitted size.
  window_->signal_realize().connect([this] { fitWindowToMonitor(); });
  window_->set_icon_name(options_.applicationId);
  add_window(*window_);

  auto* stack = Gtk::make_managed<ScreenStack>();
  stack_ = stack;
  ScreenContext context{*platform_.connectivity, *platform_.webViews, options_.homeUrl,
                        [stack] { stack->push("/"); }, [stack] { stack->requestBack(); }};
  context.networkChanges = platform_.connectivityWatch.get();
  context.permissionAnswers = std::make_shared<PermissionAnswers>();
  context.showPopup = [this](PopupRequest& request, WebViewEvents events) { showPopup(request, std::move(events)); };
  context.downloads = downloads_;
  context.topBarInWindow = applicationDrawsFrame(frameEvidenceOf(window_->get_display()->gobj()));
  if (context.topBarInWindow) addTitleBar();
  downloads_->signalEnded().connect(sigc::track_object(
      [this](const std::shared_ptr<Download>& download) { downloadEnded(*download); }, *this));
  // Pop-ups belong to the main window's pages: they go with it.
  window_->signal_hide().connect([this] { popups_.clear(); });
  window_->signal_close_request().connect(
      [this] {
        if (!mayCloseWindow()) return true;
        // Kept as the window closes, while it still knows whether it is maximized.
        keepWindowState();
        return false;
      },
      false);
  addCloseAndQuitKeys(*window_, [this] { activate_action("quit"); });
  stack->addRoute("/", [context] { return std::make_unique<WebViewScreen>(context); });
  window_->set_child(*stack);
  stack->push("/");
  addMouseSideButtons();
}

void MyApp::addTitleBar() {
  // One red bar for every screen, in place of each screen's own: the toolkit would otherwise draw
  // its grey title bar above it. Dragged, it moves the window; double-clicked, it maximizes.
  ScreenStack* stack = stack_;
  auto* bar = Gtk::make_managed<TopBar>([stack] { stack->push("/"); }, TopBar::WindowControls::with);
  auto* handle = Gtk::make_managed<Gtk::WindowHandle>();
  handle->set_name("title-bar");
  handle->set_child(*bar);
  window_->set_titlebar(*handle);
  // The bar stands in for the top screen's own, but lies outside it: the screen's keys (reload,
  // find, print...) would be lost while the keyboard is on one of the bar's buttons, where Tab
  // takes it, and where the toolkit puts it when the widget that had it goes away.
  auto keys = Gtk::EventControllerKey::create();
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->signal_key_pressed().connect(
      [stack, keys = keys.get()](guint, guint, Gdk::ModifierType) {
        Screen* top = stack->top();
        return top && keys->forward(*top);
      },
      false);
  handle->add_controller(keys);
  // A fullscreen page has the whole screen, as it has where the frame is the desktop's.
  window_->property_fullscreened().signal_changed().connect(
      [this, handle] { handle->set_visible(!window_->is_fullscreen()); });
}

void MyApp::addMouseSideButtons() {
  // The mouse's back and forward buttons act on the top screen wherever the pointer is: WebKit
  // does not hand them to the page, and no widget of a screen would see them while GTK still
  // routes the pointer to a widget of a screen that has gone. Where the display allows, they are
  // taken before GTK sees them (see MouseSideButtons); elsewhere, before any widget of the window.
  ScreenStack* stack = stack_;
  auto act = [stack](SideButton button) {
    if (button == SideButton::back) {
      stack->requestBack();
    } else {
      stack->requestForward();
    }
  };
  sideButtons_ = std::make_unique<MouseSideButtons>(GTK_WINDOW(window_->gobj()), act);
  auto buttons = Gtk::GestureClick::create();
  buttons->set_button(0);
  buttons->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  buttons->signal_pressed().connect([act, gesture = buttons.get()](int, double, double) {
    const unsigned button = gesture->get_current_button();
    if (button != 8 && button != 9) return;
    gesture->set_state(Gtk::EventSequenceState::CLAIMED);
    act(button == 8 ? SideButton::back : SideButton::forward);
  });
  window_->add_controller(buttons);
}

void MyApp::fitWindowToMonitor() {
  auto display = window_->get_display();
  Glib::RefPtr<Gdk::Monitor> monitor;
  if (auto surface = window_->get_surface()) monitor = display->get_monitor_at_surface(surface);
  if (!monitor) {
    auto monitors = display->get_monitors();
    if (monitors->get_n_items() > 0) monitor = std::dynamic_pointer_cast<Gdk::Monitor>(monitors->get_object(0));
  }
  if (!monitor) return;
  Gdk::Rectangle area;
  monitor->get_geometry(area);
  int width = 0, height = 0;
  window_->get_default_size(width, height);
  const WindowState fitted = fittedTo({width, height, false}, area.get_width(), area.get_height());
  if (fitted.width != width || fitted.height != height) window_->set_default_size(fitted.width, fitted.height);
}

void MyApp::keepWindowState() {
  if (options_.windowStateFile.empty() || !window_) return;
  // GTK keeps the default size at the window's size while it is neither maximized nor
  // fullscreen, so a maximized window keeps the size it comes back to.
  int width = 0, height = 0;
  window_->get_default_size(width, height);
  saveWindowState(options_.windowStateFile, {width, height, window_->is_maximized()});
}

void MyApp::registerForPush() {
  // Neither request is waited for; the screen is already up and does not depend on them.
  platform_.push->initialize(options_.pushAppId, [](std::optional<std::string> error) {
    reportUnhandled("Push registration", error);
  });
  // The desktop's answer is the site's notification permission; pages that ask before it comes
  // wait for it.
  platform_.push->requestPermission(true, [alive = std::weak_ptr<bool>(alive_), this](bool granted) {
    if (alive.expired()) return;
    platform_.webViews->allowSiteNotifications(options_.homeUrl, granted);
  });
}

void MyApp::showPopup(PopupRequest& request, WebViewEvents events) {
  if (!window_) return;
  const std::string siteHost = hostOf(options_.homeUrl).value_or("");
  auto popup = PopupWindow::open(*window_, request, std::move(events), siteHost, [this](PopupWindow* closed) {
    std::erase_if(popups_, [closed](const auto& popup) { return popup.get() == closed; });
  });
  if (popup) {
    // Ctrl+Q quits from a pop-up as from the main window.
    addCloseAndQuitKeys(*popup, [this] { activate_action("quit"); });
    popups_.push_back(std::move(popup));
  }
}

void MyApp::downloadEnded(const Download& download) {
  // The window shows it already to a user who is looking at it. A window already destroyed leaves
  // its wrapper empty, as at the application's end, where nothing is told either.
  if (download.state() != Download::State::finished || !window_ || !window_->gobj() ||
      window_->is_active())
    return;
  auto notification = Gio::Notification::create("Téléchargement terminé");
  notification->set_body(download.fileName());
  send_notification("download-" + download.path(), notification);
}

bool MyApp::mayCloseWindow() {
  if (quitting_) return true;
  if (downloads_->running().empty()) return true;
  if (quitQuestion_) {
    quitQuestion_->present();
    return false;
  }
  quitQuestion_ = std::make_unique<QuitQuestion>(*window_, downloads_, [this, alive = std::weak_ptr<bool>(alive_)](bool quit) {
    if (auto live = alive.lock(); !live || !*live) return;
    quitQuestion_.reset();
    // Waiting leaves the downloads running to their end, the window open.
    if (!quit) return;
    quitAnyway(downloads_->running());
  });
  quitQuestion_->present();
  return false;
}

void MyApp::quitAnyway(const std::vector<std::shared_ptr<Download>>& running) {
  quitting_ = true;
  if (!running.empty()) {
    for (const auto& download : running) download->cancel();
    auto notification = Gio::Notification::create(running.size() == 1 ? "Téléchargement annulé"
                                                                       : std::to_string(running.size()) +
                                                                             " téléchargements annulés");
    std::string body;
    for (const auto& download : running) body += (body.empty() ? "" : ", ") + download->fileName();
    body += running.size() == 1 ? " n’a pas été enregistré : Tessaline a été quitté pendant le téléchargement."
                                : " n’ont pas été enregistrés : Tessaline a été quitté pendant le téléchargement.";
    notification->set_body(body);
    send_notification("downloads-cancelled", notification);
    // The program ends right after; the message must have left by then.
    if (auto bus = get_dbus_connection()) bus->flush_sync();
  }
  if (window_) window_->close();
}

}  // namespace tessaline

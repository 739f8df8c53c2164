#include "my_app.h"

#include "connectivity_query.h"
#include "connectivity_watch.h"
#include "permission_bar.h"
#include "download.h"
#include "popup_window.h"
#include "push_client.h"
#include "quit_question.h"
#include "resources.h"
#include "screen_stack.h"
#include "web_view.h"
#include "web_view_screen.h"

#include <giomm/notification.h>
#include <glibmm/miscutils.h>
#include <glibmm/main.h>
#include <gtkmm/settings.h>
#include <gtkmm/shortcutcontroller.h>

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
      platform_(std::move(platform)), options_(std::move(options)) {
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
  set_accel_for_action("app.quit", "<Control>q");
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
  window_->set_default_size(kDefaultWidth, kDefaultHeight);
  window_->set_icon_name(options_.applicationId);
  add_window(*window_);

  auto* stack = Gtk::make_managed<ScreenStack>();
  stack_ = stack;
  ScreenContext context{*platform_.connectivity, *platform_.webViews, options_.homeUrl,
                        [stack] { stack->push("/"); }, [stack] { stack->requestBack(); }};
  context.networkChanges = platform_.connectivityWatch.get();
  context.permissionAnswers = std::make_shared<PermissionAnswers>();
  context.showPopup = [this](PopupRequest& request, WebViewEvents events) { showPopup(request, std::move(events)); };
  context.downloadFinished = [this](const Download& download) { downloadFinished(download); };
  context.downloadStarted = [this](std::shared_ptr<Download> download) {
    std::erase_if(downloads_, [](const auto& weak) { return weak.expired(); });
    downloads_.push_back(download);
  };
  // Pop-ups belong to the main window's pages: they go with it.
  window_->signal_hide().connect([this] { popups_.clear(); });
  window_->signal_close_request().connect([this] { return !mayCloseWindow(); }, false);
  // As in every GNOME application; captured before the page, which could otherwise keep them.
  auto keys = Gtk::ShortcutController::create();
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->add_shortcut(Gtk::Shortcut::create(Gtk::ShortcutTrigger::parse_string("<Control>q"),
                                           Gtk::NamedAction::create("app.quit")));
  keys->add_shortcut(Gtk::Shortcut::create(Gtk::ShortcutTrigger::parse_string("<Control>w"),
                                           Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
                                             window_->close();
                                             return true;
                                           })));
  window_->add_controller(keys);
  stack->addRoute("/", [context] { return std::make_unique<WebViewScreen>(context); });
  window_->set_child(*stack);
  stack->push("/");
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
  auto popup = PopupWindow::open(*window_, request, std::move(events), [this](PopupWindow* closed) {
    std::erase_if(popups_, [closed](const auto& popup) { return popup.get() == closed; });
  });
  if (popup) popups_.push_back(std::move(popup));
}

void MyApp::downloadFinished(const Download& download) {
  // The window shows it already to a user who is looking at it.
  if (!window_ || window_->is_active()) return;
  auto notification = Gio::Notification::create("Téléchargement terminé");
  notification->set_body(download.fileName());
  send_notification("download-" + download.path(), notification);
}

std::vector<std::shared_ptr<Download>> MyApp::runningDownloads() {
  std::vector<std::shared_ptr<Download>> running;
  for (const auto& weak : downloads_) {
    if (auto download = weak.lock(); download && download->state() == Download::State::running) {
      running.push_back(std::move(download));
    }
  }
  return running;
}

bool MyApp::mayCloseWindow() {
  if (quitting_) return true;
  const auto running = runningDownloads();
  if (running.empty()) return true;
  if (quitQuestion_) {
    quitQuestion_->present();
    return false;
  }
  quitQuestion_ = std::make_unique<QuitQuestion>(*window_, running.size(), [this, alive = std::weak_ptr<bool>(alive_)](bool quit) {
    if (auto live = alive.lock(); !live || !*live) return;
    quitQuestion_.reset();
    // Waiting leaves the downloads running to their end, the window open.
    if (!quit) return;
    quitAnyway(runningDownloads());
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

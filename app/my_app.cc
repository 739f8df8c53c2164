#include "my_app.h"

#include "connectivity_query.h"
#include "connectivity_watch.h"
#include "permission_bar.h"
#include "download.h"
#include "navigation_policy.h"
#include "popup_window.h"
#include "push_client.h"
#include "resources.h"
#include "screen_stack.h"
#include "web_view.h"
#include "web_view_screen.h"

#include <giomm/notification.h>
#include <glibmm/miscutils.h>
#include <gtkmm/settings.h>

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
  // Pop-ups belong to the main window's pages: they go with it.
  window_->signal_hide().connect([this] { popups_.clear(); });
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
  const std::string siteHost = hostOf(options_.homeUrl).value_or("");
  auto popup = PopupWindow::open(*window_, request, std::move(events), siteHost, [this](PopupWindow* closed) {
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

}  // namespace tessaline

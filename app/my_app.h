#pragma once

#include <gtkmm/application.h>
#include <gtkmm/applicationwindow.h>

#include <memory>
#include <string>
#include <vector>

namespace tessaline {

class ConnectivityQuery;
class MouseSideButtons;
class ConnectivityWatch;
class Download;
class DownloadList;
class PopupWindow;
struct PopupRequest;
struct WebViewEvents;
class PushClient;
class QuitQuestion;
class ScreenStack;
class WebViewFactory;

// The platform services the application runs on; main() gives the real ones, tests give fakes.
struct Platform {
  std::unique_ptr<ConnectivityQuery> connectivity;
  std::unique_ptr<WebViewFactory> webViews;
  std::unique_ptr<PushClient> push;
  // Optional: without it an offline screen comes back only when the user asks.
  std::unique_ptr<ConnectivityWatch> connectivityWatch = nullptr;
};

struct AppOptions {
  std::string applicationId;
  std::string homeUrl;
  std::string pushAppId;
  // Tests run several instances side by side; the product is single-instance.
  bool nonUnique = false;
  // Where the window's size and maximized state are kept between runs; empty, the window always
  // starts at its default size.
  std::string windowStateFile{};
};

// The application root: one window with the screen stack, whose only route "/" is a new browser
// screen, and the push registration that follows the first window.
class MyApp final : public Gtk::Application {
 public:
  static Glib::RefPtr<MyApp> create(Platform platform, AppOptions options);
  ~MyApp() override;

  Gtk::ApplicationWindow* window() const { return window_.get(); }
  ScreenStack* screens() const { return stack_; }

 protected:
  MyApp(Platform platform, AppOptions options);
  void on_startup() override;
  void on_activate() override;
  void on_shutdown() override;

 private:
  void createWindow();
  void addTitleBar();
  void addMouseSideButtons();
  void registerForPush();
  void fitWindowToMonitor();
  void keepWindowState();

  Platform platform_;
  AppOptions options_;
  // The program's downloads, from every window; made before the window and gone after it.
  std::shared_ptr<DownloadList> downloads_;
  std::unique_ptr<Gtk::ApplicationWindow> window_;
  ScreenStack* stack_ = nullptr;
  // After the window, so that it goes first.
  std::unique_ptr<MouseSideButtons> sideButtons_;
  // Lets answers that arrive after the application is gone find that out.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  // The pop-ups pages opened, while they are open.
  const std::vector<std::unique_ptr<PopupWindow>>& popups() const { return popups_; }

 private:
  void showPopup(PopupRequest& request, WebViewEvents events);
  void downloadEnded(const Download& download);
  std::vector<std::unique_ptr<PopupWindow>> popups_;

  // Closing the main window quits. While downloads run, the user is asked first; quitting anyway
  // cancels them and says so on the desktop.
  bool mayCloseWindow();
  void quitAnyway(const std::vector<std::shared_ptr<Download>>& running);
  std::unique_ptr<QuitQuestion> quitQuestion_;
  bool quitting_ = false;

 public:
  // The question asked before quitting while downloads run, while it is asked.
  QuitQuestion* quitQuestion() const { return quitQuestion_.get(); }
  // The program's downloads, whichever window they came from.
  const DownloadList& downloads() const { return *downloads_; }
};

}  // namespace tessaline

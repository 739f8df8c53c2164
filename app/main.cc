#include "build_config.h"
#include "desktop_push_client.h"
#include "display_rendering.h"
#include "my_app.h"
#include "network_manager_connectivity_query.h"
#include "network_manager_connectivity_watch.h"
#include "webkit_web_view_factory.h"
#include "window_state.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <glib.h>

#include <utility>

int main(int argc, char* argv[]) {
  using namespace tessaline;
  // On X11 GTK names the window's class (WM_CLASS) after the program name, which otherwise is
  // whatever name the program was started under; docks match windows to their desktop entry by
  // it. The application id is the name the desktop entry, the D-Bus name and the icon go by.
  g_set_prgname(config::kApplicationId);
  // Decided before anything starts GTK: GTK 4.8 starts OpenGL as it opens an X display, which on
  // a display without a GPU costs a good part of the start for nothing.
  const DrawingPlan drawing = planDrawing(lookAtDisplay(), UserDrawingSettings::fromEnvironment());
  startGtk(drawing);
  auto webViews = std::make_unique<WebKitWebViewFactory>(WebKitStorage::forApplication(config::kApplicationId));
  WebKitWebViewFactory& webKit = *webViews;
  Platform platform{
      std::make_unique<NetworkManagerConnectivityQuery>(),
      std::move(webViews),
      std::make_unique<DesktopPushClient>(),
      std::make_unique<NetworkManagerConnectivityWatch>(),
  };
  auto app = MyApp::create(std::move(platform), AppOptions{config::kApplicationId, config::kHomeUrl, config::kPushAppId,
                                                          false, windowStateFile(config::kApplicationId)});
  // The display is open once start-up has run, and no window or page exists before activation.
  app->signal_startup().connect(
      [&webKit, &drawing] { adaptToDisplay(gdk_display_get_default(), webKit, drawing); });
  // The window's bars reach the screen before the first page starts WebKit's processes.
  webKit.holdLoads();
  bool firstActivation = true;
  app->signal_activate().connect([&webKit, &app, &firstActivation] {
    if (!std::exchange(firstActivation, false)) return;
    if (auto* window = app->window()) {
      afterFirstFrame(GTK_WIDGET(window->gobj()), [&webKit] { webKit.releaseLoads(); });
    } else {
      webKit.releaseLoads();
    }
  });
  // The program takes no arguments; GApplication's own (such as --help) are not offered either.
  (void)argc;
  char* const programOnly[] = {argv[0], nullptr};
  return app->run(1, const_cast<char**>(programOnly));
}

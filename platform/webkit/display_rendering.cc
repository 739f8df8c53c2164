#include "display_rendering.h"

#include "webkit_web_view_factory.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <string>
#include <vector>

namespace tessaline {

namespace {

// The library's own version, which is what reads the variable; GTK answers it before it starts.
GdkGlSwitch runningGdkGlSwitch() { return gdkGlSwitch(gtk_get_major_version(), gtk_get_minor_version()); }

}  // namespace

void startGtk(const DrawingPlan& plan) {
  if (!plan.gdkGlOff) {
    gtk_init();
    return;
  }
  // Set and taken back on the main thread before GTK, GLib's workers or WebKit run anything that
  // reads the environment.
  const GdkGlSwitch glOff = runningGdkGlSwitch();
  g_setenv(glOff.name, glOff.value, TRUE);
  gtk_init();
  g_unsetenv(glOff.name);

  // WebKit asks once per process, as its first settings are made, whether its DMA-BUF renderer
  // can run, and asking starts OpenGL (EGL and the driver: the larger part of a start on a
  // software renderer). Pages here draw without compositing, for which that renderer is not
  // used, so the question is skipped. Skipping it also skips WebKit's GTK OpenGL check and the
  // warning that check gives when GDK has no OpenGL. WebKit still starts EGL here once, when it
  // launches its first web process and looks for a DRM device to name to it; the first page is
  // asked for after the window's first frame, so that no longer keeps the window from the screen.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", TRUE);
  g_object_unref(webkit_settings_new());
  g_unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
}

namespace {

DisplayRendering drawWithoutGl(GdkDisplay* display, WebKitWebViewFactory& webViews, const DrawingPlan& plan,
                               const std::string& why) {
  std::vector<std::string> set;
  if (plan.gdkGlOff) {
    const GdkGlSwitch glOff = runningGdkGlSwitch();
    set.emplace_back(std::string(glOff.name) + "=" + glOff.value + " while GTK started");
    set.emplace_back("WEBKIT_DISABLE_DMABUF_RENDERER=1 while WebKit's first settings were made");
  }
  if (!plan.user.gskRenderer) {
    // GSK takes a renderer named on the display before the environment, as GTK's inspector names
    // its own; setting GSK_RENDERER here instead would race the threads already reading it.
    g_object_set_data_full(G_OBJECT(display), "gsk-renderer", g_strdup("cairo"), g_free);
    set.emplace_back("the window drawn with cairo");
  }
  if (!plan.user.webkitDrawing) {
    webViews.setAcceleratedCompositing(false);
    set.emplace_back("pages without compositing");
  }
  std::string chosen;
  for (const auto& item : set) chosen += (chosen.empty() ? "" : ", ") + item;
  g_debug("%s: %s", why.c_str(), chosen.empty() ? "drawing left to the user's settings" : chosen.c_str());
  return DisplayRendering::software;
}

}  // namespace

DisplayRendering adaptToDisplay(GdkDisplay* display, WebKitWebViewFactory& webViews,
                                const DrawingPlan& plan) {
  if (!plan.askGlRenderer) {
    return drawWithoutGl(display, webViews, plan,
                         "No GPU draws for this display (no DRI3, DRI2 or NV-GLX on X11, no render node on Wayland)");
  }
  const auto renderer = glRendererOf(display);
  if (!renderer) {
    g_debug("No OpenGL on this display: drawing left to GTK and WebKit");
    return DisplayRendering::withoutGl;
  }
  if (!isSoftwareGlRenderer(*renderer)) {
    g_debug("OpenGL on a GPU here (%s): drawing left to GTK and WebKit", renderer->c_str());
    return DisplayRendering::hardware;
  }
  return drawWithoutGl(display, webViews, plan, "OpenGL is drawn in software here (" + *renderer + ")");
}

DisplayRendering adaptToDisplay(GdkDisplay* display, WebKitWebViewFactory& webViews) {
  return adaptToDisplay(display, webViews,
                        planDrawing(GpuOnDisplay::unknown, UserDrawingSettings::fromEnvironment()));
}

}  // namespace tessaline

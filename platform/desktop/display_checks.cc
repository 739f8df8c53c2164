/*
 * Decides whether a GPU or the CPU draws for this process, in two stages around GTK's start.
 * Beforehand, lookAtDisplay() works out which backend GTK will pick and probes X11 extensions or
 * render nodes without starting OpenGL; planDrawing() combines that with the user's environment
 * settings, and gdkGlSwitch() names the variable that turns GDK's OpenGL off. Once a display is
 * open, gpuDrawsGl() can settle what the probe left open by asking GL for its renderer. The
 * deciding functions take their inputs as arguments or callbacks, so they run without a display.
 * Separately, afterFirstFrame() delays work until a window has painted or a timeout ends.
 */
#include "display_checks.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

// Last: Xlib defines macros (None, True, Status …) that other headers must not see.
#include <X11/Xlib.h>

namespace tessaline {

bool isSoftwareGlRenderer(std::string_view renderer) {
  std::string lower(renderer);
  // Taking unsigned char keeps bytes above 127 from reaching tolower as negative values, which is
  // undefined.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  constexpr std::array<std::string_view, 6> kSoftware = {
      "llvmpipe", "softpipe", "software rasterizer", "swrast", "swiftshader", "basic render driver"};
  // A substring match, because drivers add details around the name: "llvmpipe (256 bits)" matches
  // "llvmpipe". Names in the table must be lower case, since only the renderer is folded.
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&lower](std::string_view name) { return lower.find(name) != std::string::npos; });
}

std::optional<std::string> glRendererOf(GdkDisplay* display) {
  GError* error = nullptr;
  GdkGLContext* context = gdk_display_create_gl_context(display, &error);
  std::optional<std::string> renderer;
  if (context && gdk_gl_context_realize(context, &error)) {
    gdk_gl_context_make_current(context);
    // GL owns this string and it can only be asked for while the context is current, so it is
    // copied before the context is cleared.
    if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) renderer = name;
    gdk_gl_context_clear_current();
  }
  if (error) g_debug("No OpenGL on this display: %s", error->message);
  g_clear_error(&error);
  g_clear_object(&context);
  return renderer;
}

namespace {

// A variable set to an empty string counts as not set.
bool isSet(const char* name) {
  const char* value = g_getenv(name);
  return value && *value;
}

}  // namespace

UserDrawingSettings UserDrawingSettings::fromEnvironment() {
  bool webkitDrawing = false;
  for (const char* name : {"WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_FORCE_COMPOSITING_MODE",
                           "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_FORCE_DMABUF_RENDERER",
                           "WEBKIT_DMABUF_RENDERER_FORCE_SHM"}) {
    webkitDrawing = webkitDrawing || isSet(name);
  }
  // Filled by position, so this order must follow the fields of UserDrawingSettings.
  return {isSet("GSK_RENDERER"), isSet("GDK_DEBUG") || isSet("GDK_DISABLE"), webkitDrawing};
}

GpuOnDisplay gpuFromX11Extensions(const std::function<bool(const char*)>& has) {
  // The first extension found ends the search; absent is returned only after all three were
  // refused.
  for (const char* name : {"DRI3", "DRI2", "NV-GLX"}) {
    if (has(name)) return GpuOnDisplay::present;
  }
  return GpuOnDisplay::absent;
}

GpuOnDisplay gpuFromRenderNodes(const std::vector<std::string>& nodes) {
  const bool any = std::any_of(nodes.begin(), nodes.end(), [](const std::string& name) {
    // A prefix test: {"card0", "renderD128"} gives present, while {"card0"} alone, or an empty
    // list, gives absent.
    return name.rfind("renderD", 0) == 0;
  });
  return any ? GpuOnDisplay::present : GpuOnDisplay::absent;
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
  // An unreadable folder looks the same as an empty one, so under Wayland it ends as
  // GpuOnDisplay::absent.
  if (!dir) return names;
  while (const char* name = g_dir_read_name(dir)) names.emplace_back(name);
  g_dir_close(dir);
  return names;
}

GtkBackend gtkBackend(const std::function<const char*(const char*)>& getenv, bool waylandSocket) {
  const char* wayland = getenv("WAYLAND_DISPLAY");
  const bool waylandThere = (wayland && *wayland) || waylandSocket;
  const char* display = getenv("DISPLAY");
  const bool x11There = display && *display;
  // GDK tries the backends GDK_BACKEND lists, in order; "*" or nothing means Wayland first.
  const char* backends = getenv("GDK_BACKEND");
  if (backends && *backends) {
    // Cut at the first comma: "wayland,x11" gives "wayland", and a value without a comma is taken
    // whole. The "*" entry falls through to the order used when nothing is set.
    const std::string first(backends, std::strcspn(backends, ","));
    if (first == "x11") return x11There ? GtkBackend::x11 : GtkBackend::none;
    if (first == "wayland") return waylandThere ? GtkBackend::wayland : GtkBackend::none;
    if (first != "*") return GtkBackend::none;
  }
  if (waylandThere) return GtkBackend::wayland;
  return x11There ? GtkBackend::x11 : GtkBackend::none;
}

bool gtkWillUseX11(const std::function<const char*(const char*)>& getenv, bool waylandSocket) {
  return gtkBackend(getenv, waylandSocket) == GtkBackend::x11;
}

namespace {

GpuOnDisplay lookAtX11() {
  Display* x = XOpenDisplay(nullptr);
  // No connection means nothing was learned, which differs from absent: planDrawing() then leaves
  // OpenGL on and has the renderer asked for.
  if (!x) return GpuOnDisplay::unknown;
  const GpuOnDisplay gpu = gpuFromX11Extensions([x](const char* name) {
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(x, name, &opcode, &event, &error) == True;
  });
  XCloseDisplay(x);
  return gpu;
}

}  // namespace

GpuOnDisplay lookAtDisplay() {
  // wayland-0 is the socket name Wayland clients try when WAYLAND_DISPLAY is not set.
  gchar* socket = g_build_filename(g_get_user_runtime_dir(), "wayland-0", nullptr);
  const bool waylandSocket = g_file_test(socket, G_FILE_TEST_EXISTS);
  g_free(socket);
  switch (gtkBackend([](const char* name) { return g_getenv(name); }, waylandSocket)) {
    case GtkBackend::x11:
      return lookAtX11();
    case GtkBackend::wayland:
      return gpuFromRenderNodes(namesIn("/dev/dri"));
    case GtkBackend::none:
      break;
  }
  return GpuOnDisplay::unknown;
}

DrawingPlan planDrawing(GpuOnDisplay gpu, const UserDrawingSettings& user) {
  DrawingPlan plan;
  plan.gpu = gpu;
  plan.user = user;
  // Depends on the probe alone. With absent and GSK_RENDERER set, gdkGlOff stays false yet the
  // renderer is still not asked for; with present or unknown, gdkGlOff is false and it is.
  plan.askGlRenderer = gpu != GpuOnDisplay::absent;
  // A renderer or flag the user named may need GDK's OpenGL, and WebKit draws composited pages
  // through it: any of their settings leaves it on.
  plan.gdkGlOff =
      gpu == GpuOnDisplay::absent && !user.gskRenderer && !user.gdkFlags && !user.webkitDrawing;
  return plan;
}

bool gpuDrawsGl(GpuOnDisplay gpu, const std::function<std::optional<std::string>()>& askRenderer) {
  if (gpu == GpuOnDisplay::absent) return false;
  const std::optional<std::string> renderer = askRenderer();
  // An empty optional, meaning GL could not start, counts as no GPU.
  return renderer && !isSoftwareGlRenderer(*renderer);
}

GdkGlSwitch gdkGlSwitch(unsigned gtkMajor, unsigned gtkMinor) {
  // The major version is tested first so that 5.0 takes the new switch although its minor is below
  // 16; 4.14 takes the old one.
  if (gtkMajor > 4 || (gtkMajor == 4 && gtkMinor >= 16)) return {"GDK_DISABLE", "gl"};
  return {"GDK_DEBUG", "gl-disable"};
}

namespace {

// Lives on the heap from afterFirstFrame() until finish() deletes it. A handler or timeout id of 0
// means there is nothing to disconnect or remove.
struct FirstFrameWait {
  GtkWidget* window = nullptr;  // a weak pointer: cleared if the window goes first
  std::function<void()> then;
  GdkFrameClock* clock = nullptr;
  gulong realizeHandler = 0;
  gulong paintHandler = 0;
  guint timeout = 0;
};

// Reached from the painted frame or from the timeout, whichever comes first. It must detach the
// handlers, the weak pointer and the timeout before the delete, since each holds the address of
// `wait` and would otherwise touch freed memory.
void finish(FirstFrameWait* wait) {
  if (wait->window) {
    if (wait->realizeHandler) g_signal_handler_disconnect(wait->window, wait->realizeHandler);
    g_object_remove_weak_pointer(G_OBJECT(wait->window), reinterpret_cast<gpointer*>(&wait->window));
  }
  if (wait->clock) {
    g_signal_handler_disconnect(wait->clock, wait->paintHandler);
    g_object_unref(wait->clock);
  }
  if (wait->timeout) g_source_remove(wait->timeout);
  // Out of the frame's own emission, and out of this one: `then` may do anything.
  auto* then = new std::function<void()>(std::move(wait->then));
  delete wait;
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      then, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The window must be realized, as it has no frame clock before. The extra reference keeps the
// clock valid for the disconnect in finish() even if the window goes first.
void watchClock(FirstFrameWait* wait) {
  wait->clock = GDK_FRAME_CLOCK(g_object_ref(gtk_widget_get_frame_clock(wait->window)));
  wait->paintHandler =
      g_signal_connect(wait->clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                         auto* wait = static_cast<FirstFrameWait*>(data);
                         // Frames before the map draw nothing on the screen.
                         if (wait->window && gtk_widget_get_mapped(wait->window)) finish(wait);
                       }),
                       wait);
}

}  // namespace

void afterFirstFrame(GtkWidget* window, std::function<void()> then, unsigned timeoutMs) {
  auto* wait = new FirstFrameWait;
  wait->window = window;
  wait->then = std::move(then);
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&wait->window));
  // Started before anything else is awaited, so a window that is never realized, or is destroyed,
  // still ends in finish().
  wait->timeout = g_timeout_add(
      timeoutMs,
      [](gpointer data) {
        auto* wait = static_cast<FirstFrameWait*>(data);
        // Returning G_SOURCE_REMOVE removes this source, so the id is cleared to keep finish()
        // from removing it a second time.
        wait->timeout = 0;
        finish(wait);
        return G_SOURCE_REMOVE;
      },
      wait);
  // A realized window will not emit "realize" for this wait, so its clock is watched at once.
  if (gtk_widget_get_realized(window)) {
    watchClock(wait);
    return;
  }
  wait->realizeHandler = g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                                            auto* wait = static_cast<FirstFrameWait*>(data);
                                            g_signal_handler_disconnect(wait->window, wait->realizeHandler);
                                            // Cleared so that finish() does not disconnect the
                                            // same handler again.
                                            wait->realizeHandler = 0;
                                            watchClock(wait);
                                          }),
                                          wait);
}

}  // namespace tessaline

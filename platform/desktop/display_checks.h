#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GdkDisplay GdkDisplay;
typedef struct _GtkWidget GtkWidget;

namespace tessaline {

// True for the OpenGL renderers that draw on the CPU: Mesa's llvmpipe, softpipe and swrast (also
// behind zink), Google's SwiftShader, and the basic render driver WSL offers without a GPU.
bool isSoftwareGlRenderer(std::string_view renderer);

// The OpenGL renderer of this display as GL_RENDERER names it; empty when GTK cannot use GL here.
std::optional<std::string> glRendererOf(GdkDisplay* display);

// What the display says about a GPU before GTK opens it.
enum class GpuOnDisplay {
  absent,   // no GPU driver draws for it: OpenGL there is software
  present,  // a GPU driver is there: OpenGL may still be software (remote X, a GPU without 3D)
  unknown,  // no display GTK will use that can be asked
};

// Settings of the user's own, read from the environment, that the program's choice never
// overrides: GTK's renderer (GSK_RENDERER), GDK's flags (GDK_DEBUG and, from GTK 4.16,
// GDK_DISABLE, which carry GDK's OpenGL switches), and WebKit's drawing switches
// (WEBKIT_DISABLE_COMPOSITING_MODE, WEBKIT_FORCE_COMPOSITING_MODE, WEBKIT_DISABLE_DMABUF_RENDERER,
// WEBKIT_FORCE_DMABUF_RENDERER, WEBKIT_DMABUF_RENDERER_FORCE_SHM).
struct UserDrawingSettings {
  bool gskRenderer = false;
  bool gdkFlags = false;
  bool webkitDrawing = false;

  static UserDrawingSettings fromEnvironment();
};

// How the program draws, decided before GTK starts and completed once the display is open.
struct DrawingPlan {
  GpuOnDisplay gpu = GpuOnDisplay::unknown;
  UserDrawingSettings user;
  // GTK starts with GDK's OpenGL off, and WebKit's first settings skip its DMA-BUF renderer, so
  // that nothing starts OpenGL in the UI process before the window is on the screen.
  bool gdkGlOff = false;
  // Whether OpenGL is software is only known by asking GL itself, once GTK has started.
  bool askGlRenderer = true;
};

// The X server's extensions say whether a GPU draws for it: Mesa's hardware drivers need DRI3 or
// DRI2, NVIDIA's own driver NV-GLX. Asked through `has`, which is told an extension's name.
GpuOnDisplay gpuFromX11Extensions(const std::function<bool(const char*)>& has);

// On Wayland the compositor hands its clients the GPU's render node (/dev/dri/renderD128 …);
// without one no GPU can draw for this process, whatever the compositor itself draws with.
// `nodes` are the names found in /dev/dri.
GpuOnDisplay gpuFromRenderNodes(const std::vector<std::string>& nodes);
// The names in a folder such as /dev/dri; none when it is missing.
std::vector<std::string> namesIn(const std::string& folder);

enum class GtkBackend { x11, wayland, none };

// The display GTK will open with these variables (GDK_BACKEND, WAYLAND_DISPLAY, DISPLAY),
// `waylandSocket` telling whether the default Wayland socket exists.
GtkBackend gtkBackend(const std::function<const char*(const char*)>& getenv, bool waylandSocket);
bool gtkWillUseX11(const std::function<const char*(const char*)>& getenv, bool waylandSocket);

// Whether a GPU draws for the display GTK is going to use, without starting OpenGL: on X11 one
// connection and three extension queries, on Wayland a look at /dev/dri (a few milliseconds
// either way). Unknown where GTK will use neither.
GpuOnDisplay lookAtDisplay();

DrawingPlan planDrawing(GpuOnDisplay gpu, const UserDrawingSettings& user);

// Whether a GPU draws OpenGL for this process: no where the display says none does (and then
// `askRenderer`, which starts OpenGL to ask GL_RENDERER, is not called); otherwise yes unless
// OpenGL cannot start or names a software renderer.
bool gpuDrawsGl(GpuOnDisplay gpu, const std::function<std::optional<std::string>()>& askRenderer);

// The environment variable, and its value, that starts GDK without OpenGL in this version of
// GTK: GTK 4.16 moved the switches that turn a feature off from GDK_DEBUG ("gl-disable") to
// GDK_DISABLE ("gl"), and names the old one an unrecognized value.
struct GdkGlSwitch {
  const char* name;
  const char* value;
};
GdkGlSwitch gdkGlSwitch(unsigned gtkMajor, unsigned gtkMinor);

// Calls `then` once, on a later main-loop turn, after `window` has drawn its first frame; or after
// `timeoutMs` if it has not by then (a window kept from the screen draws nothing, and one
// destroyed first never will).
void afterFirstFrame(GtkWidget* window, std::function<void()> then, unsigned timeoutMs = 1000);

}  // namespace tessaline

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
  absent,   // an X server that no GPU driver draws for: OpenGL there is software
  present,  // an X server with a GPU driver's extension: OpenGL may still be software (remote X)
  unknown,  // not X11 (Wayland), or no X server to ask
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

// True when GTK will open an X11 display with these variables (GDK_BACKEND, WAYLAND_DISPLAY,
// DISPLAY), `waylandSocket` telling whether the default Wayland socket exists.
bool gtkWillUseX11(const std::function<const char*(const char*)>& getenv, bool waylandSocket);

// Asks the X server GTK is going to use for its extensions, without OpenGL: one connection and
// three extension queries (a few milliseconds). Unknown where GTK will not use X11.
GpuOnDisplay lookAtDisplay();

DrawingPlan planDrawing(GpuOnDisplay gpu, const UserDrawingSettings& user);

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

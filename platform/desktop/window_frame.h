#pragma once

#include <string>
#include <vector>

typedef struct _GdkDisplay GdkDisplay;

namespace tessaline {

// What a display says about who draws a window's frame (its title bar and borders).
struct FrameEvidence {
  enum class Display { x11, wayland, other };
  Display display = Display::other;
  // X11: a compositing manager runs, so a window may draw its own shadows and round corners.
  bool composited = false;
  // Wayland: the globals the compositor announces, such as the one through which it offers to
  // draw frames itself.
  std::vector<std::string> waylandGlobals;
};

// True where the desktop lets the application draw its window's frame, as GNOME expects of its
// applications: on Wayland unless the compositor offers to draw frames itself (KWin, sway), on
// X11 only under a compositing manager (GNOME on Xorg and other compositing desktops). Elsewhere,
// a window manager's frame, or none, is what users of that desktop know.
bool applicationDrawsFrame(const FrameEvidence& evidence);

// The evidence of this display, asked without disturbing GTK's own use of it.
FrameEvidence frameEvidenceOf(GdkDisplay* display);

}  // namespace tessaline

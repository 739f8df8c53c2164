// Watches the X server for top-level windows and prints, as each happens, the moment one is
// mapped and the first time anything is drawn into it after that (the X Damage extension), so that
// bench/run can time a program's first frame from outside:
//
//   ready
//   map 0x200003
//   frame 0x200003
//
// Mapping alone draws nothing here: GTK's windows have no background for the server to paint.
// Runs until killed. Without a window manager every top-level window is a child of the root.

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <cstdio>
#include <set>

namespace {

int ignoreErrors(Display*, XErrorEvent*) {
  // A window may be gone before its damage object is made; nothing to report then.
  return 0;
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "first-frame-watch: cannot open the display\n");
    return 1;
  }
  int damageEvent = 0, damageError = 0;
  if (!XDamageQueryExtension(display, &damageEvent, &damageError)) {
    std::fprintf(stderr, "first-frame-watch: the X server has no Damage extension\n");
    return 1;
  }
  XSetErrorHandler(ignoreErrors);
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);

  std::set<Window> mapped;
  std::set<Window> drawn;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == CreateNotify && event.xcreatewindow.parent == root) {
      XDamageCreate(display, event.xcreatewindow.window, XDamageReportNonEmpty);
    } else if (event.type == MapNotify && event.xmap.event == root) {
      mapped.insert(event.xmap.window);
      std::printf("map 0x%lx\n", event.xmap.window);
      std::fflush(stdout);
    } else if (event.type == DestroyNotify) {
      mapped.erase(event.xdestroywindow.window);
      drawn.erase(event.xdestroywindow.window);
    } else if (event.type == damageEvent + XDamageNotify) {
      const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
      // Reported once per window: ReportNonEmpty says nothing more until the damage is taken.
      if (mapped.count(damage.drawable) && drawn.insert(damage.drawable).second) {
        std::printf("frame 0x%lx\n", damage.drawable);
        std::fflush(stdout);
      } else if (!mapped.count(damage.drawable)) {
        // Drawn before its map (an off-screen window, or a draw racing the map): look again.
        XDamageSubtract(display, damage.damage, None, None);
      }
    }
  }
}

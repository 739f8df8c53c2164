// Watches the X server for top-level windows and prints, as each happens, the moment one is
// mapped and the first time anything is drawn into it after that (the X Damage extension), so that
// bench/run can time a program's first frame from outside:
//
//   ready
//   map 0x200003
//   frame 0x200003
//
// Mapping a window makes the server paint its background, which is damage too; the first frame
// is the first damage after which the window's pixels differ from what the map left (a few
// points are compared). Runs until killed. Without a window manager every top-level window is a
// child of the root.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <cstdio>
#include <map>
#include <set>
#include <vector>

namespace {

int ignoreErrors(Display*, XErrorEvent*) {
  // A window may be gone before its damage object is made; nothing to report then.
  return 0;
}

// The colours at a few points of the window: its corners, inset, and its centre.
std::vector<unsigned long> sample(Display* display, Window window) {
  XWindowAttributes attributes;
  std::vector<unsigned long> pixels;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
    return pixels;
  const int w = attributes.width, h = attributes.height;
  const int points[][2] = {{w / 2, h / 2}, {4, 4}, {w - 5, 4}, {4, h - 5}, {w - 5, h - 5}, {w / 2, 12}};
  for (const auto& point : points) {
    if (point[0] < 0 || point[1] < 0 || point[0] >= w || point[1] >= h) continue;
    XImage* image = XGetImage(display, window, point[0], point[1], 1, 1, AllPlanes, ZPixmap);
    if (!image) continue;
    pixels.push_back(XGetPixel(image, 0, 0));
    XDestroyImage(image);
  }
  return pixels;
}

bool uniform(const std::vector<unsigned long>& pixels) {
  for (unsigned long pixel : pixels) {
    if (pixel != pixels.front()) return false;
  }
  return true;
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

  std::map<Window, Damage> damages;
  // Windows mapped and not yet drawn, with what the map left at the sample points.
  std::map<Window, std::vector<unsigned long>> waiting;
  auto drawn = [&](Window window) {
    std::printf("frame 0x%lx\n", window);
    std::fflush(stdout);
    waiting.erase(window);
  };
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == CreateNotify && event.xcreatewindow.parent == root) {
      damages[event.xcreatewindow.window] =
          XDamageCreate(display, event.xcreatewindow.window, XDamageReportNonEmpty);
    } else if (event.type == MapNotify && event.xmap.event == root && damages.count(event.xmap.window)) {
      const Window window = event.xmap.window;
      std::printf("map 0x%lx\n", window);
      std::fflush(stdout);
      XDamageSubtract(display, damages[window], None, None);
      auto pixels = sample(display, window);
      // Several colours at once: the program drew before this look.
      if (!pixels.empty() && !uniform(pixels)) {
        drawn(window);
      } else {
        waiting[window] = pixels;
      }
    } else if (event.type == DestroyNotify) {
      damages.erase(event.xdestroywindow.window);
      waiting.erase(event.xdestroywindow.window);
    } else if (event.type == damageEvent + XDamageNotify) {
      const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
      auto found = waiting.find(damage.drawable);
      if (found == waiting.end()) continue;
      // Taken, so that the next drawing is reported too.
      XDamageSubtract(display, damage.damage, None, None);
      auto pixels = sample(display, damage.drawable);
      if (!pixels.empty() && pixels != found->second) drawn(damage.drawable);
    }
  }
}

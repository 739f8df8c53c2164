/*
 * Works out who draws a window's frame, in two separate steps. frameEvidenceOf asks the live
 * display and fills a plain record: the announced globals on Wayland, the compositing flag on X11.
 * applicationDrawsFrame then judges that record alone, without calling GDK, so the two share no
 * state beyond it.
 */
#include "window_frame.h"

#include <gdk/gdk.h>

#include <algorithm>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#include <wayland-client.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

namespace tessaline {

namespace {

// KDE's protocol, the one through which GTK hears that a compositor draws frames itself.
constexpr const char* kServerDecorations = "org_kde_kwin_server_decoration_manager";

#ifdef GDK_WINDOWING_WAYLAND
std::vector<std::string> waylandGlobalsOf(GdkDisplay* display) {
  std::vector<std::string> names;
  wl_display* wayland = gdk_wayland_display_get_wl_display(display);
  // A queue of our own, so that GDK's events are neither read nor reordered here.
  wl_event_queue* queue = wl_display_create_queue(wayland);
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(wayland));
  // The queue is set on the wrapper so that the registry is born on it. Moved there only after its
  // creation, the registry could have its first events land on the default queue.
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
  wl_registry* registry = wl_display_get_registry(wrapper);
  static const wl_registry_listener listener = {
      [](void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
        // Copied into a string, as the event's text does not outlast the callback.
        static_cast<std::vector<std::string>*>(data)->emplace_back(interface);
      },
      [](void*, wl_registry*, uint32_t) {},
  };
  wl_registry_add_listener(registry, &listener, &names);
  // Blocks until the compositor has answered; the globals it announces for the registry come
  // before that answer, so the list is filled on return.
  wl_display_roundtrip_queue(wayland, queue);
  // The proxies go before the queue they are attached to.
  wl_registry_destroy(registry);
  wl_proxy_wrapper_destroy(wrapper);
  wl_event_queue_destroy(queue);
  return names;
}
#endif

}  // namespace

bool applicationDrawsFrame(const FrameEvidence& evidence) {
  switch (evidence.display) {
    case FrameEvidence::Display::wayland:
      // With wl_compositor and xdg_wm_base alone, the search reaches the end and the answer is
      // true; an empty list gives true as well.
      return std::find(evidence.waylandGlobals.begin(), evidence.waylandGlobals.end(), kServerDecorations) ==
             evidence.waylandGlobals.end();
    case FrameEvidence::Display::x11:
      return evidence.composited;
    case FrameEvidence::Display::other:
      break;
  }
  return false;
}

FrameEvidence frameEvidenceOf(GdkDisplay* display) {
  FrameEvidence evidence;
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    evidence.display = FrameEvidence::Display::wayland;
    evidence.waylandGlobals = waylandGlobalsOf(display);
    return evidence;
  }
#endif
#ifdef GDK_WINDOWING_X11
  // The X11 back end's calls are deprecated from GTK 4.18 with nothing in their place.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const bool x11 = GDK_IS_X11_DISPLAY(display);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (x11) {
    evidence.display = FrameEvidence::Display::x11;
    evidence.composited = gdk_display_is_composited(display);
    return evidence;
  }
#endif
  // Reached with the defaults untouched, so the display stays `other` and the application draws no
  // frame.
  return evidence;
}

}  // namespace tessaline

#include "mouse_side_buttons.h"

#include <gtk/gtk.h>

// Last: Xlib defines macros (None, True, Status …) that other headers must not see.
#include <gdk/x11/gdkx.h>
#include <X11/extensions/XInput2.h>

// GTK 4.18 deprecates its X11 back end's own calls as a whole, with nothing in their place; this
// file is only about X11 and only runs there.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace tessaline {

struct MouseSideButtons::Shared {
  GtkWindow* window = nullptr;  // a weak pointer: cleared if the window goes first
  std::function<void(SideButton)> pressed;
  int inputOpcode = -1;

  ~Shared() {
    if (window) g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
  }
};

namespace {

// GdkX11Display::xevent: true takes the event away from GDK.
gboolean onXEvent(GdkX11Display*, const XEvent* xevent, gpointer data) {
  auto& self = *static_cast<std::shared_ptr<MouseSideButtons::Shared>*>(data);
  if (xevent->type != GenericEvent) return FALSE;
  const XGenericEventCookie& cookie = xevent->xcookie;
  if (cookie.extension != self->inputOpcode || !cookie.data) return FALSE;
  if (cookie.evtype != XI_ButtonPress && cookie.evtype != XI_ButtonRelease) return FALSE;
  const auto* button = static_cast<const XIDeviceEvent*>(cookie.data);
  if (button->detail != 8 && button->detail != 9) return FALSE;
  if (!self->window) return FALSE;
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(self->window));
  if (!surface || gdk_x11_surface_get_xid(surface) != button->event) return FALSE;

  if (cookie.evtype == XI_ButtonPress) {
    const SideButton which = button->detail == 8 ? SideButton::back : SideButton::forward;
    // What the press leads to (a screen closing, a page stepping back) happens outside GDK's
    // handling of the display's events.
    auto* call = new std::pair<std::weak_ptr<MouseSideButtons::Shared>, SideButton>(self, which);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
          auto* call = static_cast<std::pair<std::weak_ptr<MouseSideButtons::Shared>, SideButton>*>(data);
          if (auto live = call->first.lock(); live && live->window && live->pressed) live->pressed(call->second);
          return G_SOURCE_REMOVE;
        },
        call,
        [](gpointer data) {
          delete static_cast<std::pair<std::weak_ptr<MouseSideButtons::Shared>, SideButton>*>(data);
        });
  }
  // The release goes too: GDK would otherwise see a release of a button it never saw pressed.
  return TRUE;
}

}  // namespace

MouseSideButtons::MouseSideButtons(GtkWindow* window, std::function<void(SideButton)> pressed)
    : shared_(std::make_shared<Shared>()) {
  shared_->window = window;
  shared_->pressed = std::move(pressed);
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&shared_->window));

  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  if (!GDK_IS_X11_DISPLAY(display)) return;
  int event = 0, error = 0;
  if (!XQueryExtension(gdk_x11_display_get_xdisplay(display), "XInputExtension", &shared_->inputOpcode, &event,
                       &error)) {
    return;
  }
  display_ = g_object_ref(display);
  handler_ = g_signal_connect_data(display, "xevent", G_CALLBACK(onXEvent),
                                   new std::shared_ptr<Shared>(shared_),
                                   [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Shared>*>(data); },
                                   GConnectFlags(0));
}

MouseSideButtons::~MouseSideButtons() {
  if (handler_) g_signal_handler_disconnect(display_, handler_);
  if (display_) g_object_unref(display_);
}

}  // namespace tessaline

G_GNUC_END_IGNORE_DEPRECATIONS

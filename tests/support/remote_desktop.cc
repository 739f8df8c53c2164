#include "remote_desktop.h"

#include "main_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaline::test {

using namespace std::chrono_literals;

bool onWayland() {
  GdkDisplay* display = gdk_display_get_default();
  return display && std::string(G_OBJECT_TYPE_NAME(display)) == "GdkWaylandDisplay";
}

GtkWindow* inputWindow() {
  GtkWindow* newest = nullptr;
  GListModel* windows = gtk_window_get_toplevels();
  const guint count = g_list_model_get_n_items(windows);
  for (guint i = 0; i < count; ++i) {
    auto* window = GTK_WINDOW(g_list_model_get_item(windows, i));
    g_object_unref(window);
    if (!gtk_widget_get_mapped(GTK_WIDGET(window))) continue;
    if (gtk_window_is_active(window)) return window;
    // GTK keeps its toplevels newest first.
    if (!newest) newest = window;
  }
  return newest;
}

namespace remote {
namespace {

constexpr const char* remoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* screenCast = "org.gnome.Mutter.ScreenCast";

// What GTK saw of the pointer and of buttons and keys on one window.
struct Seen {
  double x = 0, y = 0;
  unsigned moves = 0;
  unsigned presses = 0;  // buttons, keys and the wheel
  // Where the window widget's origin is on the screen, once found, and the window's size then.
  std::optional<std::pair<double, double>> origin;
  int width = 0, height = 0;
};

Seen& seenOn(GtkWindow* window) {
  if (auto* seen = static_cast<Seen*>(g_object_get_data(G_OBJECT(window), "tessaline-test-seen"))) return *seen;
  auto* seen = new Seen;
  g_object_set_data_full(G_OBJECT(window), "tessaline-test-seen", seen, [](gpointer p) { delete static_cast<Seen*>(p); });
  // In the capture phase, before any widget of the page can claim the event.
  GtkEventController* motion = gtk_event_controller_motion_new();
  gtk_event_controller_set_propagation_phase(motion, GTK_PHASE_CAPTURE);
  auto moved = +[](GtkEventControllerMotion*, double x, double y, gpointer data) {
    auto* s = static_cast<Seen*>(data);
    s->x = x;
    s->y = y;
    ++s->moves;
  };
  g_signal_connect(motion, "enter", G_CALLBACK(moved), seen);
  g_signal_connect(motion, "motion", G_CALLBACK(moved), seen);
  gtk_widget_add_controller(GTK_WIDGET(window), motion);
  GtkEventController* legacy = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(legacy, GTK_PHASE_CAPTURE);
  g_signal_connect(legacy, "event", G_CALLBACK(+[](GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
                     switch (gdk_event_get_event_type(event)) {
                       case GDK_BUTTON_PRESS:
                       case GDK_BUTTON_RELEASE:
                       case GDK_KEY_PRESS:
                       case GDK_KEY_RELEASE:
                       case GDK_SCROLL:
                         ++static_cast<Seen*>(data)->presses;
                         break;
                       default:
                         break;
                     }
                     return gboolean{FALSE};
                   }),
                   seen);
  gtk_widget_add_controller(GTK_WIDGET(window), legacy);
  return *seen;
}

// One remote-desktop session with its screen-cast stream, for the whole test process; the
// compositor is the test's own and goes with it.
class Session {
 public:
  static Session* get() {
    // Opened on first use. Opening runs no main context that the test's own callbacks run in, so
    // no input can be asked for while it opens; were some asked for, it fails rather than waits
    // on itself.
    enum class State { unopened, opening, opened, failed };
    static State state = State::unopened;
    static Session* session = nullptr;
    if (state == State::opening) {
      ADD_FAILURE() << "input was asked for while the remote-desktop session was opening";
      return nullptr;
    }
    if (state == State::unopened) {
      state = State::opening;
      session = new Session;
      if (!session->open()) {
        delete session;
        session = nullptr;
        state = State::failed;
      } else {
        // Open from here on: input that the main loop sends while the seat comes up goes out as
        // any other, and its own wait sees it arrive.
        state = State::opened;
        session->awaitSeat();
      }
    }
    if (!session) ADD_FAILURE() << "no remote-desktop session on the compositor";
    return session;
  }

  bool call(const char* destination, const char* path, const char* interface, const char* method, GVariant* args,
            GVariant** reply = nullptr) {
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_sync(bus_, destination, path, interface, method, args, nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!answer) {
      ADD_FAILURE() << interface << "." << method << ": " << error->message;
      g_error_free(error);
      return false;
    }
    if (reply) {
      *reply = answer;
    } else {
      g_variant_unref(answer);
    }
    return true;
  }
  bool notify(const char* method, GVariant* args) {
    return call(remoteDesktop, rdSession_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", method, args);
  }
  const std::string& stream() const { return stream_; }
  std::pair<double, double> screen() const { return screen_; }

 private:
  bool open() {
    GError* error = nullptr;
    // The compositor's bus, which a test that makes a private session bus for the program under
    // test does not replace.
    const char* address = g_getenv("TESSALINE_TEST_COMPOSITOR_BUS");
    if (address && *address) {
      bus_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    } else {
      bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    }
    if (!bus_) {
      ADD_FAILURE() << "the compositor's bus: " << error->message;
      g_error_free(error);
      return false;
    }

    GVariant* reply = nullptr;
    if (!call(remoteDesktop, "/org/gnome/Mutter/RemoteDesktop", remoteDesktop, "CreateSession", nullptr, &reply)) return false;
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    rdSession_ = path;
    g_variant_unref(reply);

    if (!call(remoteDesktop, rdSession_.c_str(), "org.freedesktop.DBus.Properties", "Get",
              g_variant_new("(ss)", "org.gnome.Mutter.RemoteDesktop.Session", "SessionId"), &reply)) {
      return false;
    }
    GVariant* id = nullptr;
    g_variant_get(reply, "(v)", &id);
    const std::string sessionId = g_variant_get_string(id, nullptr);
    g_variant_unref(id);
    g_variant_unref(reply);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "remote-desktop-session-id", g_variant_new_string(sessionId.c_str()));
    if (!call(screenCast, "/org/gnome/Mutter/ScreenCast", screenCast, "CreateSession", g_variant_new("(a{sv})", &options), &reply)) {
      return false;
    }
    g_variant_get(reply, "(&o)", &path);
    const std::string castSession = path;
    g_variant_unref(reply);

    // The primary monitor: the headless compositor's one virtual monitor.
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("a{sv}"));
    if (!call(screenCast, castSession.c_str(), "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
              g_variant_new("(sa{sv})", "", &none), &reply)) {
      return false;
    }
    g_variant_get(reply, "(&o)", &path);
    stream_ = path;
    g_variant_unref(reply);

    // The signal is heard on a context of its own: the default one would also run whatever the
    // test has scheduled, and that may be a click, which needs this very session.
    GMainContext* own = g_main_context_new();
    g_main_context_push_thread_default(own);
    bool added = false;
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus_, nullptr, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded", stream_.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
          *static_cast<bool*>(data) = true;
        },
        &added, nullptr);
    const bool started = notify("Start", nullptr) && runUntil([&] { return added; }, 30s, own);
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    g_main_context_pop_thread_default(own);
    while (g_main_context_iteration(own, FALSE)) {
    }
    g_main_context_unref(own);
    if (!started) {
      ADD_FAILURE() << "the screen cast of the monitor did not start";
      return false;
    }

    GListModel* monitors = gdk_display_get_monitors(gdk_display_get_default());
    if (g_list_model_get_n_items(monitors) > 0) {
      auto* monitor = GDK_MONITOR(g_list_model_get_item(monitors, 0));
      GdkRectangle area;
      gdk_monitor_get_geometry(monitor, &area);
      screen_ = {area.width, area.height};
      g_object_unref(monitor);
    }
    return true;
  }

  // The compositor gives its seat a pointer and a keyboard when they are first used, and the
  // program hears of them only then: what the first move or key would say is lost to it. A move
  // to the screen's corner and a lone Shift, which nothing takes as a command, come first.
  bool awaitSeat() {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    auto has = [seat](GdkSeatCapabilities capability) {
      return seat && (gdk_seat_get_capabilities(seat) & capability) == capability;
    };
    notify("NotifyPointerMotionAbsolute", g_variant_new("(sdd)", stream_.c_str(), 1.0, 1.0));
    notify("NotifyKeyboardKeysym", g_variant_new("(ub)", GDK_KEY_Shift_L, TRUE));
    notify("NotifyKeyboardKeysym", g_variant_new("(ub)", GDK_KEY_Shift_L, FALSE));
    if (!runUntil([&] { return has(GDK_SEAT_CAPABILITY_POINTER) && has(GDK_SEAT_CAPABILITY_KEYBOARD); }, 10s)) {
      ADD_FAILURE() << "the compositor's seat has no pointer or keyboard";
      return false;
    }
    return true;
  }

  GDBusConnection* bus_ = nullptr;
  std::string rdSession_;
  std::string stream_;
  std::pair<double, double> screen_{1024, 900};
};

bool moveTo(Session& session, double x, double y) {
  return session.notify("NotifyPointerMotionAbsolute", g_variant_new("(sdd)", session.stream().c_str(), x, y));
}

// Moves to a point of the screen and waits until the window sees the pointer arrive there. Answers
// where in the window it arrived, or nothing when the point is not on the window.
std::optional<std::pair<double, double>> moveAndSee(Session& session, GtkWindow* window, double x, double y,
                                                    std::chrono::milliseconds wait) {
  Seen& seen = seenOn(window);
  const unsigned before = seen.moves;
  if (!moveTo(session, x, y)) return std::nullopt;
  if (!runUntil([&] { return seen.moves != before; }, wait)) return std::nullopt;
  // The last of what the compositor sends: an earlier move may still have been on its way.
  for (unsigned last = seen.moves; runUntil([&] { return seen.moves != last; }, 30ms);) last = seen.moves;
  return std::make_pair(seen.x, seen.y);
}

// Finds the window's origin on the screen by trying points of the screen, the middle first, where
// a compositor puts a new window, until one lands on the window.
bool findOrigin(Session& session, GtkWindow* window) {
  // A window may still be taking the size and state that the compositor last gave it, which can
  // move it on the screen: it is looked for once it has drawn a few frames since.
  int frames = 0;
  const guint tick = gtk_widget_add_tick_callback(
      GTK_WIDGET(window),
      [](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
        ++*static_cast<int*>(data);
        return G_SOURCE_CONTINUE;
      },
      &frames, nullptr);
  runUntil([&] { return frames >= 3; }, 2s);
  gtk_widget_remove_tick_callback(GTK_WIDGET(window), tick);
  Seen& seen = seenOn(window);
  const auto [width, height] = session.screen();
  std::vector<std::pair<double, double>> points{{width / 2, height / 2}};
  for (int step : {4, 8}) {
    for (int i = 1; i < step; ++i) {
      for (int j = 1; j < step; ++j) points.emplace_back(width * i / step, height * j / step);
    }
  }
  for (const auto& [x, y] : points) {
    if (auto at = moveAndSee(session, window, x, y, 300ms)) {
      seen.origin = std::make_pair(x - at->first, y - at->second);
      seen.width = gtk_widget_get_width(GTK_WIDGET(window));
      seen.height = gtk_widget_get_height(GTK_WIDGET(window));
      return true;
    }
  }
  ADD_FAILURE() << "the window is nowhere on the screen";
  return false;
}

}  // namespace

bool movePointer(GtkWindow* window, double x, double y) {
  Session* session = Session::get();
  if (!session || !window) return false;
  // Held while the pointer moves and the window is waited for: what the program does meanwhile
  // may close it.
  std::unique_ptr<GtkWindow, void (*)(GtkWindow*)> held(GTK_WINDOW(g_object_ref(window)),
                                                        [](GtkWindow* w) { g_object_unref(w); });
  Seen& seen = seenOn(window);
  if (seen.width != gtk_widget_get_width(GTK_WIDGET(window)) ||
      seen.height != gtk_widget_get_height(GTK_WIDGET(window))) {
    seen.origin.reset();
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!seen.origin && !findOrigin(*session, window)) return false;
    const double sx = seen.origin->first + x, sy = seen.origin->second + y;
    auto at = moveAndSee(*session, window, sx, sy, 500ms);
    // Nothing seen: the point is on another surface of the window (a menu, a popover) or the
    // pointer was there already; either way it is where it was sent.
    if (!at || (std::abs(at->first - x) < 1.5 && std::abs(at->second - y) < 1.5)) return true;
    // The window is not where it was: the compositor moved it.
    seen.origin.reset();
  }
  ADD_FAILURE() << "the pointer does not land where it is sent on the window";
  return false;
}

namespace {

// Sends a press or release and waits for the window to see it; the event may go to another surface
// of the program (a menu), so not seeing it is no failure. The key may close the window it reaches
// (Ctrl+W, Ctrl+Q): the window is followed through a weak reference, and its going ends the wait.
bool pressAndSee(const char* method, GVariant* args) {
  Session* session = Session::get();
  if (!session) {
    g_variant_unref(g_variant_ref_sink(args));
    return false;
  }
  GtkWindow* window = inputWindow();
  if (!window) return session->notify(method, args);
  const unsigned before = seenOn(window).presses;
  GWeakRef weak;
  g_weak_ref_init(&weak, window);
  const bool sent = session->notify(method, args);
  if (sent) {
    runUntil(
        [&] {
          auto* live = static_cast<GtkWindow*>(g_weak_ref_get(&weak));
          if (!live) return true;
          // A destroyed window is still an object while something holds it, but takes no more input.
          const bool done = gtk_widget_in_destruction(GTK_WIDGET(live)) || seenOn(live).presses != before;
          g_object_unref(live);
          return done;
        },
        300ms);
  }
  g_weak_ref_clear(&weak);
  return sent;
}

}  // namespace

bool button(unsigned evdevCode, bool pressed) {
  return pressAndSee("NotifyPointerButton", g_variant_new("(ib)", static_cast<gint32>(evdevCode), pressed));
}

bool key(unsigned keysym, bool pressed) {
  return pressAndSee("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, pressed));
}

bool keycode(unsigned evdevCode, bool pressed) {
  return pressAndSee("NotifyKeyboardKeycode", g_variant_new("(ub)", evdevCode, pressed));
}

bool scroll(unsigned axis, int notches) {
  return pressAndSee("NotifyPointerAxisDiscrete", g_variant_new("(ui)", axis, notches));
}

}  // namespace remote
}  // namespace tessaline::test

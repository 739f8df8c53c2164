/*
 * Runs a dbusmock child process in the role of the desktop's notification service and talks to it
 * over the session bus. After construction, a test waits until the service's name is owned, then
 * lets the program send its notifications. Queries fetch the mock's record of received calls and
 * unpack the arguments by position and type, while clicks and dismissals make the mock emit the
 * matching signal. Nothing here resets that record, so a later query returns the earlier calls
 * again.
 */
#include "notification_service.h"

#include "main_loop.h"

#include <stdexcept>
#include <vector>

namespace tessaline::test {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// Calls the mock's control interface and returns a reply the caller must unref. A floating
// `parameters` is consumed by the call. An error reply, a reply that is not of `replyType` or no
// answer within 10 seconds throws with GLib's message.
GVariant* callMock(const char* method, GVariant* parameters, const char* replyType) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kName, kPath, "org.freedesktop.DBus.Mock", method, parameters,
                                                G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
                                                &error);
  g_object_unref(bus);
  if (!reply) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("notification service mock: " + message);
  }
  return reply;
}

// The arguments of each call of `method` the mock received, oldest first; the caller unrefs them.
std::vector<std::vector<GVariant*>> callsOf(const char* method) {
  GVariant* reply = callMock("GetMethodCalls", g_variant_new("(s)", method), "(a(tav))");
  std::vector<std::vector<GVariant*>> result;
  GVariantIter* calls = nullptr;
  g_variant_get(reply, "(a(tav))", &calls);
  guint64 when = 0;
  GVariantIter* arguments = nullptr;
  // Each step hands out a newly allocated inner iterator, which is why the loop body frees it. The
  // "v" format below likewise gives a new reference, and that one passes to the result.
  while (g_variant_iter_next(calls, "(tav)", &when, &arguments)) {
    std::vector<GVariant*>& values = result.emplace_back();
    GVariant* value = nullptr;
    while (g_variant_iter_next(arguments, "v", &value)) values.push_back(value);
    g_variant_iter_free(arguments);
  }
  g_variant_iter_free(calls);
  g_variant_unref(reply);
  return result;
}

}  // namespace

NotificationService::NotificationService() {
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
  // The address is read now, so the variable must already name the test's bus when the object is
  // made.
  g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", g_getenv("DBUS_SESSION_BUS_ADDRESS"), TRUE);
  process_ = g_subprocess_launcher_spawn(launcher, nullptr, TESSALINE_SYSTEM_PYTHON3, "-m", "dbusmock", "--template",
                                         "notification_daemon", nullptr);
  g_object_unref(launcher);
}

NotificationService::~NotificationService() {
  if (process_) {
    // Forcing the exit does not wait for it; the wait below makes sure the child is gone before
    // the destructor returns.
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
  }
}

bool NotificationService::waitUntilReady() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // The question goes to the bus daemon, which can answer while the mock is still starting. A
  // failed call counts as not ready and is asked again, after 20 ms at the latest, until the time
  // is up.
  const bool ready = runUntil(
      [&] {
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner",
                                                      g_variant_new("(s)", kName), G_VARIANT_TYPE("(b)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
        gboolean owned = FALSE;
        if (reply) {
          g_variant_get(reply, "(b)", &owned);
          g_variant_unref(reply);
        }
        return owned == TRUE;
      },
      std::chrono::seconds(20));
  g_object_unref(bus);
  return ready;
}

std::vector<NotificationService::Notification> NotificationService::notifications() {
  std::vector<Notification> result;
  for (std::vector<GVariant*>& values : callsOf("Notify")) {
    Notification notification;
    // A missing argument or one that is not a string reads as empty, so a malformed call shows up
    // as a failed comparison in the test instead of a read past the end.
    auto text = [&](std::size_t i) -> std::string {
      return i < values.size() && g_variant_is_of_type(values[i], G_VARIANT_TYPE_STRING)
                 ? g_variant_get_string(values[i], nullptr)
                 : "";
    };
    notification.appName = text(0);
    if (values.size() > 1 && g_variant_is_of_type(values[1], G_VARIANT_TYPE_UINT32)) {
      notification.replacesId = g_variant_get_uint32(values[1]);
    }
    notification.appIcon = text(2);
    notification.summary = text(3);
    notification.body = text(4);
    if (values.size() > 5 && g_variant_is_of_type(values[5], G_VARIANT_TYPE_STRING_ARRAY)) {
      // Only the array is ours to free; the strings in it belong to the variant, so they are
      // copied first.
      const gchar** actions = g_variant_get_strv(values[5], nullptr);
      for (const gchar** action = actions; action && *action; ++action) notification.actions.emplace_back(*action);
      g_free(actions);
    }
    if (values.size() > 6 && g_variant_is_of_type(values[6], G_VARIANT_TYPE_VARDICT)) {
      const char* entry = nullptr;
      // "&s" lends a pointer into the variant, so the text must be copied before the references
      // are dropped below.
      if (g_variant_lookup(values[6], "desktop-entry", "&s", &entry)) notification.desktopEntry = entry;
    }
    for (GVariant* v : values) g_variant_unref(v);
    result.push_back(std::move(notification));
  }
  return result;
}

std::vector<unsigned> NotificationService::closed() {
  std::vector<unsigned> result;
  for (std::vector<GVariant*>& values : callsOf("CloseNotification")) {
    // The mock hands the id back as a plain integer, whatever its type on the way in.
    if (!values.empty() && g_variant_is_of_type(values[0], G_VARIANT_TYPE_UINT32)) {
      result.push_back(g_variant_get_uint32(values[0]));
    } else if (!values.empty() && g_variant_is_of_type(values[0], G_VARIANT_TYPE_INT32)) {
      // Ids below 2^31 come through the cast unchanged. An id of any other type adds nothing, so
      // the result can be shorter than the list of calls.
      result.push_back(static_cast<unsigned>(g_variant_get_int32(values[0])));
    }
    for (GVariant* v : values) g_variant_unref(v);
  }
  return result;
}

// EmitSignal wants the arguments boxed in an "av" array next to their real signature, here "us":
// for id 3 the mock sends ActionInvoked(3, "default"), "default" being the action key for a click
// on the notification itself. g_variant_new() ends the builder, so nothing is left to clear.
void NotificationService::click(unsigned id) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&arguments, "v", g_variant_new_uint32(id));
  g_variant_builder_add(&arguments, "v", g_variant_new_string("default"));
  g_variant_unref(callMock("EmitSignal", g_variant_new("(sssav)", kName, "ActionInvoked", "us", &arguments), "()"));
}

// Only the signal is sent, with no CloseNotification call, so a dismissed id does not appear in
// closed() on that account.
void NotificationService::dismiss(unsigned id) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&arguments, "v", g_variant_new_uint32(id));
  // Reason 2: the user dismissed it.
  g_variant_builder_add(&arguments, "v", g_variant_new_uint32(2));
  g_variant_unref(callMock("EmitSignal", g_variant_new("(sssav)", kName, "NotificationClosed", "uu", &arguments), "()"));
}

}  // namespace tessaline::test

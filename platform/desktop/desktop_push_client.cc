#include "desktop_push_client.h"

#include <gio/gio.h>
#include <glibmm/main.h>

#include <memory>

namespace tessaline {

namespace {

constexpr int kTimeoutMs = 5000;

void onCapabilities(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PushClient::PermissionAnswer> answer(static_cast<PushClient::PermissionAnswer*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) {
    g_variant_unref(reply);
  } else {
    g_debug("No notification service on the session bus: %s", error->message);
    g_error_free(error);
  }
  (*answer)(reply != nullptr);
}

void onSessionBus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PushClient::PermissionAnswer> answer(static_cast<PushClient::PermissionAnswer*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    g_debug("No session bus, so no notifications: %s", error->message);
    g_error_free(error);
    (*answer)(false);
    return;
  }
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  // Any answer from the notification service (which the bus may start on demand) means
  // notifications can be shown; the desktop lets the user silence them there.
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr,
                         onCapabilities, answer.release());
  g_object_unref(bus);
}

}  // namespace

void DesktopPushClient::initialize(const std::string& appId, Completion done) {
  Glib::signal_idle().connect_once([appId, done = std::move(done)] {
    done("no push channel is available on this platform (application " + appId + " not registered)");
  });
}

void DesktopPushClient::requestPermission(bool /*fallbackToSettings*/, PermissionAnswer answer) {
  // A desktop has no separate permission prompt for notifications and no settings page we could
  // open on our own, so fallbackToSettings has nothing to fall back to.
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, onSessionBus, new PermissionAnswer(std::move(answer)));
}

}  // namespace tessaline

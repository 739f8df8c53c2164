#pragma once

#include <gio/gio.h>

namespace tessaline {

// Where NetworkManager answers on the system bus: its name, its object and its interface.
inline constexpr const char* kNetworkManagerName = "org.freedesktop.NetworkManager";
inline constexpr const char* kNetworkManagerPath = "/org/freedesktop/NetworkManager";
inline constexpr const char* kNetworkManagerInterface = "org.freedesktop.NetworkManager";

// Finishes g_bus_get() for the system bus. GIO's shared connection ends the whole process when
// the bus goes away, by default; a restarted D-Bus daemon must not take the application down
// with it.
inline GDBusConnection* finishSystemBus(GAsyncResult* result, GError** error) {
  GDBusConnection* bus = g_bus_get_finish(result, error);
  if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

}  // namespace tessaline

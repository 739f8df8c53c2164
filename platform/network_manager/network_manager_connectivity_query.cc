#include "network_manager_connectivity_query.h"

#include "network_manager_bus.h"

#include <gio/gio.h>
#include <giomm/dbusconnection.h>
#include <giomm/networkmonitor.h>

#include <algorithm>
#include <memory>

namespace tessaline {

namespace {

struct Call {
  GCancellable* cancellable;  // owned reference
  ConnectivityQuery::Done done;
  int timeoutMs;
  ~Call() { g_clear_object(&cancellable); }
};

bool cancelled(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// NetworkManager is simply not there: the name has no owner and nothing can start it.
bool networkManagerAbsent(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

void answerFromNetworkMonitor(std::unique_ptr<Call> call) {
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  call->done(g_network_monitor_get_network_available(monitor) ? ConnectivityKind::other
                                                              : ConnectivityKind::none);
}

void fail(std::unique_ptr<Call> call, const char* what, const GError* error) {
  // The message of an error reply is the peer's own text and may span lines (python-dbus ends
  // its messages with a newline); the failure must stay one log line.
  gchar* details = g_strdup(error ? error->message : "no details");
  for (gchar* c = details; *c; ++c) {
    if (*c == '\n' || *c == '\r' || *c == '\t') *c = ' ';
  }
  g_warning("Connectivity query failed: %s: %s", what, g_strstrip(details));
  g_free(details);
  call->done(std::nullopt);
}

void onProperties(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    if (cancelled(error) || g_cancellable_is_cancelled(call->cancellable)) {
      g_error_free(error);
      return;
    }
    if (networkManagerAbsent(error)) {
      g_error_free(error);
      answerFromNetworkMonitor(std::move(call));
      return;
    }
    fail(std::move(call), "NetworkManager did not answer", error);
    g_error_free(error);
    return;
  }
  if (g_cancellable_is_cancelled(call->cancellable)) {
    g_variant_unref(reply);
    return;
  }

  GVariant* properties = g_variant_get_child_value(reply, 0);
  guint32 state = 0;
  const char* type = nullptr;
  // g_variant_lookup checks the value's type, so a peer answering with something else is a
  // failed query rather than a misread one.
  const bool haveState = g_variant_lookup(properties, "State", "u", &state);
  const bool haveType = g_variant_lookup(properties, "PrimaryConnectionType", "&s", &type);
  if (haveState && (haveType || state < 50)) {
    call->done(connectivityKindFromNetworkManager(state, type ? type : ""));
  } else {
    g_warning("Connectivity query failed: NetworkManager's answer lacks a usable State or "
              "PrimaryConnectionType (got %s)", g_variant_get_type_string(properties));
    call->done(std::nullopt);
  }
  g_variant_unref(properties);
  g_variant_unref(reply);
}

// A query waiting for the shared system bus connection. The set-up cannot be cancelled for one
// query (see query()), so the query's time limit runs beside it: whichever ends first answers,
// and the other finds the call taken.
struct BusWait {
  std::unique_ptr<Call> call;
  guint timer = 0;
  gint64 deadline = 0;  // monotonic, in microseconds
};

gboolean onBusTimeout(gpointer data) {
  auto* wait = static_cast<BusWait*>(data);
  wait->timer = 0;
  std::unique_ptr<Call> call = std::move(wait->call);
  if (!g_cancellable_is_cancelled(call->cancellable)) {
    GError* timedOut = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "no answer in the time allowed");
    fail(std::move(call), "could not connect to the system bus", timedOut);
    g_error_free(timedOut);
  }
  return G_SOURCE_REMOVE;
}

void onSystemBus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BusWait> wait(static_cast<BusWait*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = finishSystemBus(result, &error);
  if (wait->timer) g_source_remove(wait->timer);
  std::unique_ptr<Call> call = std::move(wait->call);
  if (!call || g_cancellable_is_cancelled(call->cancellable)) {
    g_clear_error(&error);
    g_clear_object(&bus);
    return;
  }
  if (!bus) {
    // No system bus at all (a container, a minimal session): nobody can tell us the kind.
    g_error_free(error);
    answerFromNetworkMonitor(std::move(call));
    return;
  }
  GCancellable* cancellable = call->cancellable;
  // What is left of the query's time.
  const gint64 left = (wait->deadline - g_get_monotonic_time()) / 1000;
  const int timeoutMs = static_cast<int>(std::clamp<gint64>(left, 1, call->timeoutMs));
  g_dbus_connection_call(bus, kNetworkManagerName, kNetworkManagerPath, "org.freedesktop.DBus.Properties",
                         "GetAll", g_variant_new("(s)", kNetworkManagerInterface), G_VARIANT_TYPE("(a{sv})"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, cancellable, onProperties,
                         call.release());
  g_object_unref(bus);
}

}  // namespace

void NetworkManagerConnectivityQuery::query(const Glib::RefPtr<Gio::Cancellable>& cancellable, Done done) {
  auto call = std::make_unique<Call>();
  call->cancellable = cancellable ? G_CANCELLABLE(g_object_ref(cancellable->gobj())) : g_cancellable_new();
  call->done = std::move(done);
  call->timeoutMs = static_cast<int>(timeout_.count());
  // The system bus connection is one for the whole process, and a cancellable given to g_bus_get
  // cancels its setting up for every caller waiting on it: a query cancelled just then would leave
  // a concurrent one with a "cancelled" it never asked for, and so never answered. Connecting is
  // quick, but a bus that never finishes the handshake would hold the query for good, so the
  // query's own time limit covers it; this query's own cancellation is checked once it is done.
  auto wait = std::make_unique<BusWait>();
  wait->deadline = g_get_monotonic_time() + static_cast<gint64>(call->timeoutMs) * 1000;
  wait->call = std::move(call);
  wait->timer = g_timeout_add(static_cast<guint>(wait->call->timeoutMs), onBusTimeout, wait.get());
  g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, onSystemBus, wait.release());
}

}  // namespace tessaline

#include "network_manager_connectivity_watch.h"

#include "network_manager_bus.h"

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace tessaline {

namespace {

// The properties whose change can turn "no network" into "some network" or back.
bool namesConnectivity(const char* property) {
  return g_strcmp0(property, "State") == 0 || g_strcmp0(property, "Connectivity") == 0 ||
         g_strcmp0(property, "PrimaryConnectionType") == 0;
}

bool mentionsConnectivity(GVariant* parameters) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return false;
  GVariant* changed = nullptr;
  GVariant* invalidated = nullptr;
  g_variant_get(parameters, "(&s@a{sv}@as)", nullptr, &changed, &invalidated);
  bool mentions = false;
  GVariantIter iter;
  const char* name = nullptr;
  g_variant_iter_init(&iter, changed);
  while (!mentions && g_variant_iter_next(&iter, "{&sv}", &name, nullptr)) mentions = namesConnectivity(name);
  g_variant_iter_init(&iter, invalidated);
  while (!mentions && g_variant_iter_next(&iter, "&s", &name)) mentions = namesConnectivity(name);
  g_variant_unref(changed);
  g_variant_unref(invalidated);
  return mentions;
}

}  // namespace

// The one listener behind a watch, shared by its subscribers. Every callback GIO holds carries a
// Token instead of a pointer: a callback that arrives after the listener is gone, or after it
// stopped and started again, finds that out and does nothing.
class NetworkManagerConnectivityWatch::Listener : public std::enable_shared_from_this<Listener> {
 public:
  ~Listener() { stop(); }

  std::uint64_t add(Changed changed) {
    const std::uint64_t id = nextId_++;
    subscribers_.emplace(id, std::make_shared<Changed>(std::move(changed)));
    if (!started_) start();
    return id;
  }

  void remove(std::uint64_t id) {
    subscribers_.erase(id);
    if (subscribers_.empty()) stop();
  }

 private:
  struct Token {
    std::weak_ptr<Listener> listener;
    std::uint64_t generation;
  };

  Token* token() { return new Token{weak_from_this(), generation_}; }
  static void dropToken(gpointer data) { delete static_cast<Token*>(data); }
  static std::shared_ptr<Listener> current(gpointer data) {
    const auto* token = static_cast<Token*>(data);
    auto listener = token->listener.lock();
    if (!listener || listener->generation_ != token->generation) return nullptr;
    return listener;
  }

  void start() {
    started_ = true;
    // No cancellable: GIO shares the system bus connection, and cancelling its setting up would
    // fail every other caller waiting on it. A late answer is dropped through the token.
    g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, onBus, token());
  }

  void stop() {
    ++generation_;
    unfollow();
    if (nameWatch_) g_bus_unwatch_name(nameWatch_);
    nameWatch_ = 0;
    g_clear_object(&bus_);
    started_ = false;
  }

  static void onBus(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusConnection* bus = finishSystemBus(result, &error);
    auto self = current(data);
    dropToken(data);
    if (!self) {
      g_clear_error(&error);
      g_clear_object(&bus);
      return;
    }
    if (!bus) {
      // No system bus at all (a container, a minimal session): only the monitor can tell.
      g_message("Following the network without the system bus: %s", error->message);
      g_error_free(error);
      self->followMonitor();
      self->announce();
      return;
    }
    self->bus_ = bus;
    self->nameWatch_ = g_bus_watch_name_on_connection(bus, kNetworkManagerName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                      onAppeared, onVanished, self->token(), dropToken);
  }

  static void onAppeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
    auto self = current(data);
    if (!self) return;
    self->unfollow();
    // Signals are taken from the name's present owner only; a new owner gets a new subscription.
    self->stateSignal_ = g_dbus_connection_signal_subscribe(
        bus, owner, kNetworkManagerInterface, "StateChanged", kNetworkManagerPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, onSignal, self->token(), dropToken);
    self->propertiesSignal_ = g_dbus_connection_signal_subscribe(
        bus, owner, "org.freedesktop.DBus.Properties", "PropertiesChanged", kNetworkManagerPath,
        kNetworkManagerInterface, G_DBUS_SIGNAL_FLAGS_NONE, onSignal, self->token(), dropToken);
    self->signalBus_ = G_DBUS_CONNECTION(g_object_ref(bus));
    // Whatever changed before the subscription was in place went unheard. A query made from here
    // on reaches NetworkManager after the subscription does, so between them nothing is missed.
    self->announce();
  }

  static void onVanished(GDBusConnection*, const gchar*, gpointer data) {
    auto self = current(data);
    if (!self) return;
    self->unfollow();
    self->followMonitor();
    self->announce();
  }

  static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                       GVariant* parameters, gpointer data) {
    auto self = current(data);
    if (!self) return;
    if (g_strcmp0(signal, "PropertiesChanged") == 0 && !mentionsConnectivity(parameters)) return;
    self->announce();
  }

  static void onNetworkChanged(GNetworkMonitor*, gboolean, gpointer data) {
    if (auto self = current(data)) self->announce();
  }

  void followMonitor() {
    monitor_ = g_network_monitor_get_default();
    monitorHandler_ = g_signal_connect_data(monitor_, "network-changed", G_CALLBACK(onNetworkChanged), token(),
                                            [](gpointer data, GClosure*) { dropToken(data); }, GConnectFlags(0));
  }

  void unfollow() {
    if (signalBus_) {
      g_dbus_connection_signal_unsubscribe(signalBus_, stateSignal_);
      g_dbus_connection_signal_unsubscribe(signalBus_, propertiesSignal_);
      g_clear_object(&signalBus_);
    }
    stateSignal_ = propertiesSignal_ = 0;
    if (monitorHandler_) g_signal_handler_disconnect(monitor_, monitorHandler_);
    monitorHandler_ = 0;
    monitor_ = nullptr;
  }

  void announce() {
    // A subscriber may end its own or another subscription, or the watch, from its callback.
    auto keepAlive = shared_from_this();
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Changed>>> now(subscribers_.begin(), subscribers_.end());
    for (auto& [id, changed] : now) {
      if (subscribers_.count(id)) (*changed)();
    }
  }

  std::map<std::uint64_t, std::shared_ptr<Changed>> subscribers_;
  std::uint64_t nextId_ = 1;
  std::uint64_t generation_ = 0;
  bool started_ = false;
  GDBusConnection* bus_ = nullptr;
  guint nameWatch_ = 0;
  GDBusConnection* signalBus_ = nullptr;
  guint stateSignal_ = 0;
  guint propertiesSignal_ = 0;
  GNetworkMonitor* monitor_ = nullptr;
  gulong monitorHandler_ = 0;
};

namespace {

class ListenerSubscription final : public ConnectivityWatch::Subscription {
 public:
  ListenerSubscription(std::weak_ptr<NetworkManagerConnectivityWatch::Listener> listener, std::uint64_t id)
      : listener_(std::move(listener)), id_(id) {}
  ~ListenerSubscription() override;

 private:
  std::weak_ptr<NetworkManagerConnectivityWatch::Listener> listener_;
  std::uint64_t id_;
};

}  // namespace

NetworkManagerConnectivityWatch::NetworkManagerConnectivityWatch() : listener_(std::make_shared<Listener>()) {}

NetworkManagerConnectivityWatch::~NetworkManagerConnectivityWatch() = default;

std::unique_ptr<ConnectivityWatch::Subscription> NetworkManagerConnectivityWatch::subscribe(Changed changed) {
  const std::uint64_t id = listener_->add(std::move(changed));
  return std::make_unique<ListenerSubscription>(listener_, id);
}

ListenerSubscription::~ListenerSubscription() {
  if (auto listener = listener_.lock()) listener->remove(id_);
}

}  // namespace tessaline

// The NetworkManager connectivity watch against a real D-Bus peer: python-dbusmock's
// NetworkManager template on a private bus that stands in for the system bus.

#include "child_test.h"
#include "main_loop.h"
#include "network_manager_connectivity_watch.h"
#include "private_bus.h"

#include <gio/gio.h>
#include <giomm/init.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace tessaline::test {
namespace {

using namespace std::chrono_literals;

// A subscriber that counts what it hears.
struct Ear {
  explicit Ear(ConnectivityWatch& watch) : subscription(watch.subscribe([this] { ++heard; })) {}
  int heard = 0;
  std::unique_ptr<ConnectivityWatch::Subscription> subscription;
};

GVariant* propertiesChanged(const char* interface, const char* property, GVariant* value) {
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&changed, "{sv}", property, value);
  return g_variant_new("(sa{sv}as)", interface, &changed, nullptr);
}

class NetworkManagerWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    Gio::init();
    bus_ = &processSystemBus();
    bus_->stopNetworkManager();
    bus_->startNetworkManager();
    bus_->setPrimaryConnectionType("802-3-ethernet");
  }
  void TearDown() override {
    watch_.reset();
    drainEvents();
    if (bus_) bus_->stopNetworkManager();
  }

  // A subscriber of its own that has heard the watch start listening.
  std::unique_ptr<Ear> listeningEar() {
    auto ear = std::make_unique<Ear>(*watch_);
    EXPECT_TRUE(runUntil([&] { return ear->heard > 0; }, 15s)) << "the watch never started listening";
    catchUpWithTheSystemBus();
    drainEvents();
    ear->heard = 0;
    return ear;
  }

  // Runs until the ear has heard what NetworkManager sent so far. NetworkManager's signals reach
  // this process in the order it sent them, and GIO hands them out in that order: once the test's
  // own subscription sees a marker sent after them (a property the watch ignores), the watch has
  // been given every one before it.
  void hearEverythingSoFar(Ear&) {
    bool markerSeen = false;
    GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    ASSERT_NE(shared, nullptr);
    const guint marker = g_dbus_connection_signal_subscribe(
        shared, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", "/org/freedesktop/NetworkManager",
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
          GVariant* changed = g_variant_get_child_value(parameters, 1);
          if (g_variant_lookup_value(changed, "TessalineTestMarker", nullptr)) *static_cast<bool*>(data) = true;
          g_variant_unref(changed);
        },
        &markerSeen, nullptr);
    catchUpWithTheSystemBus();
    bus_->emitNetworkManagerSignal("org.freedesktop.DBus.Properties", "PropertiesChanged", "sa{sv}as",
                                   propertiesChanged("org.freedesktop.NetworkManager", "TessalineTestMarker",
                                                     g_variant_new_boolean(TRUE)));
    EXPECT_TRUE(runUntil([&] { return markerSeen; }, 15s));
    drainEvents();
    g_dbus_connection_signal_unsubscribe(shared, marker);
    g_object_unref(shared);
  }

  PrivateBus* bus_ = nullptr;
  std::unique_ptr<NetworkManagerConnectivityWatch> watch_ = std::make_unique<NetworkManagerConnectivityWatch>();
};

TEST_F(NetworkManagerWatch, HearsWhatNetworkManagerAnnouncesAboutTheNetworkAndNothingElse) {
  struct Row {
    const char* what;
    std::function<void(PrivateBus&)> act;
    bool heard;
  };
  const Row rows[] = {
      {"State through PropertiesChanged", [](PrivateBus& bus) { bus.setState(20); }, true},
      {"Connectivity through PropertiesChanged",
       [](PrivateBus& bus) { bus.setNetworkManagerProperty("Connectivity", g_variant_new_uint32(1)); }, true},
      {"PrimaryConnectionType through PropertiesChanged",
       [](PrivateBus& bus) { bus.setPrimaryConnectionType("802-11-wireless"); }, true},
      {"State invalidated",
       [](PrivateBus& bus) {
         bus.emitNetworkManagerSignal(
             "org.freedesktop.DBus.Properties", "PropertiesChanged", "sa{sv}as",
             g_variant_new_parsed("('org.freedesktop.NetworkManager', @a{sv} {}, ['State'])"));
       },
       true},
      {"StateChanged", [](PrivateBus& bus) { bus.setGlobalConnectionState(70); }, true},
      {"another property", [](PrivateBus& bus) {
         bus.setNetworkManagerProperty("WirelessEnabled", g_variant_new_boolean(false));
       }, false},
      {"State of another interface",
       [](PrivateBus& bus) {
         bus.emitNetworkManagerSignal("org.freedesktop.DBus.Properties", "PropertiesChanged", "sa{sv}as",
                                      propertiesChanged("org.freedesktop.NetworkManager.Device", "State",
                                                        g_variant_new_uint32(100)));
       },
       false},
  };
  auto ear = listeningEar();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.act(*bus_);
    hearEverythingSoFar(*ear);
    EXPECT_EQ(ear->heard, row.heard ? 1 : 0);
    ear->heard = 0;
  }
}

TEST_F(NetworkManagerWatch, IgnoresTheSameSignalsFromAnyoneButNetworkManager) {
  auto ear = listeningEar();
  GDBusConnection* impostor = g_dbus_connection_new_for_address_sync(
      bus_->address().c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(impostor, nullptr);
  ASSERT_TRUE(g_dbus_connection_emit_signal(impostor, nullptr, "/org/freedesktop/NetworkManager",
                                            "org.freedesktop.NetworkManager", "StateChanged",
                                            g_variant_new("(u)", 70u), nullptr));
  g_dbus_connection_flush_sync(impostor, nullptr, nullptr);
  hearEverythingSoFar(*ear);
  EXPECT_EQ(ear->heard, 0);
  g_dbus_connection_close_sync(impostor, nullptr, nullptr);
  g_object_unref(impostor);
}

TEST_F(NetworkManagerWatch, FollowsNetworkManagerAcrossARestart) {
  auto ear = listeningEar();
  bus_->stopNetworkManager();
  ASSERT_TRUE(runUntil([&] { return ear->heard > 0; }, 15s)) << "NetworkManager leaving is a change";
  ear->heard = 0;
  bus_->startNetworkManager();
  ASSERT_TRUE(runUntil([&] { return ear->heard > 0; }, 15s)) << "NetworkManager arriving is a change";
  catchUpWithTheSystemBus();
  drainEvents();
  ear->heard = 0;

  // The new NetworkManager's own announcement is heard, once.
  bus_->setState(20);
  ASSERT_TRUE(runUntil([&] { return ear->heard > 0; }, 15s)) << "the watch went deaf after the restart";
  hearEverythingSoFar(*ear);
  EXPECT_EQ(ear->heard, 1);
}

TEST_F(NetworkManagerWatch, AnEndedSubscriptionHearsNothingWhateverEndsItAndWhenever) {
  auto ear = listeningEar();
  int heardByEnded = 0;
  auto ended = watch_->subscribe([&] { ++heardByEnded; });
  // A subscriber that ends itself and another one from its callback.
  std::unique_ptr<ConnectivityWatch::Subscription> selfEnding;
  int heardBySelfEnding = 0;
  selfEnding = watch_->subscribe([&] {
    ++heardBySelfEnding;
    selfEnding.reset();
    ended.reset();
  });

  // Both changes are on their way before the main loop sees either.
  bus_->setState(20);
  bus_->setState(70);
  hearEverythingSoFar(*ear);
  EXPECT_EQ(ear->heard, 2);
  EXPECT_EQ(heardBySelfEnding, 1);
  EXPECT_LE(heardByEnded, 1) << "heard at most the first, if it came first";
  EXPECT_EQ(selfEnding, nullptr);

  // A subscription may outlive its watch.
  auto orphan = watch_->subscribe([] { FAIL() << "a subscription of a watch that is gone heard something"; });
  watch_.reset();
  bus_->setState(20);
  runUntil([] { return false; }, 300ms);
  orphan.reset();
  ear.reset();
}

TEST_F(NetworkManagerWatch, ListensOnlyWhileItHasSubscribersAndStartsAgainAfterwards) {
  auto first = listeningEar();
  first.reset();
  // With nobody subscribed, nothing is listening: a new subscriber is told afresh once the watch
  // listens again, and then hears changes as before.
  auto second = listeningEar();
  bus_->setState(20);
  hearEverythingSoFar(*second);
  EXPECT_EQ(second->heard, 1);
}

// Runs in a process of its own (gtest re-runs the binary), since GIO's system bus in this one is
// the private bus; it reports on stderr and exits 0 only when all was as expected.
[[noreturn]] void watchWithoutASystemBus() {
  g_setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/dev/null/no-bus", TRUE);
  Gio::init();
  NetworkManagerConnectivityWatch watch;
  Ear ear(watch);
  // With nothing to listen to but GIO's network monitor, the watch says once that it listens.
  if (!runUntil([&] { return ear.heard > 0; }, 15s)) endWithVerdict("the watch never started listening");
  endWithVerdict("ok");
}

TEST(NetworkManagerWatchDeathTest, WithoutASystemBusListensToTheNetworkMonitor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(watchWithoutASystemBus(), ::testing::ExitedWithCode(0), "verdict: ok");
}

}  // namespace
}  // namespace tessaline::test

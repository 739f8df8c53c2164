#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace tessaline::test {

// A D-Bus daemon of the test's own, and optionally python-dbusmock's NetworkManager template on
// it. Both are child processes that die with the test process, even if it crashes, so a failing
// test never leaves a daemon behind. Every failure to start or to talk to them throws
// std::runtime_error, which gtest reports as a failure of the test that asked.
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }

  // Points DBUS_SYSTEM_BUS_ADDRESS at this bus. GIO keeps one system bus connection per process
  // and reads the address only when it makes one, so this must happen before anything in the
  // process touches the system bus, and the bus must then outlive every use of it.
  void exportAsSystemBus() const;

  // Starts the mock and returns once it answers on /org/freedesktop/NetworkManager. The template
  // starts with State 70 (connected-global), Connectivity 4 (full) and no PrimaryConnectionType.
  void startNetworkManager();
  // Ends the mock and returns once its name has no owner on the bus.
  void stopNetworkManager();
  bool networkManagerRunning() const { return mockPid_ > 0; }

  // org.freedesktop.DBus.Properties.Set on the manager object. The mock stores whatever type it
  // is given, which is how a test makes it answer with a value of the wrong type. The property
  // must exist. Takes the floating reference of `value`.
  void setNetworkManagerProperty(const char* name, GVariant* value);
  // Adds a property the template lacks (org.freedesktop.DBus.Mock.AddProperty).
  void addNetworkManagerProperty(const char* name, GVariant* value);
  // Real NetworkManager always has PrimaryConnectionType; this adds it on first use.
  void setPrimaryConnectionType(const char* type);
  void setState(std::uint32_t state);
  // Replaces a method of the manager object with Python code run by the mock (see
  // org.freedesktop.DBus.Mock.AddMethod): `ret = ...` sets the reply, raising
  // dbus.exceptions.DBusException makes it an error reply. Overriding
  // org.freedesktop.DBus.Properties.GetAll is how a test makes the whole answer wrong.
  void overrideNetworkManagerMethod(const char* interface, const char* method, const char* inSignature,
                                    const char* outSignature, const char* pythonCode);
  // Takes the manager object off the bus while the name stays owned.
  void removeNetworkManagerObject();
  // Sends a signal from the manager object, as NetworkManager would (org.freedesktop.DBus.Mock's
  // EmitSignal). Takes the floating reference of `arguments`, a tuple matching `signature`.
  void emitNetworkManagerSignal(const char* interface, const char* name, const char* signature,
                                GVariant* arguments);
  // The template's own way to change State: the property with its PropertiesChanged, and
  // StateChanged (which the template sends from its root object rather than the manager's).
  void setGlobalConnectionState(std::uint32_t state);

 private:
  GVariant* call(const char* destination, const char* path, const char* interface, const char* method,
                 GVariant* parameters, const char* replyType, int timeoutMs = 10000);
  bool nameHasOwner(const char* name);
  void stopNetworkManagerQuietly() noexcept;

  std::string address_;
  pid_t daemonPid_ = -1;
  pid_t mockPid_ = -1;
  GDBusConnection* connection_ = nullptr;
  bool hasPrimaryConnectionType_ = false;
};

// One private bus that stands in for the system bus for the rest of the process, made and
// exported on first use and taken down when the test program ends. GIO keeps one system bus
// connection per process, so a program that talks to the system bus can have only this one.
PrivateBus& processSystemBus();

// Returns once the system bus has taken in everything this process sent it so far on GIO's shared
// connection, such as the match rules of a new signal subscription: a signal sent before the bus
// has a rule is not routed to it. A round trip on that connection shows it.
void catchUpWithTheSystemBus();

}  // namespace tessaline::test

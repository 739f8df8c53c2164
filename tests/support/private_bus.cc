/*
 * Starts a D-Bus daemon and, on request, a NetworkManager mock as child processes, and controls
 * them over one connection that the object owns. Construction reads the daemon's address from a
 * pipe and connects to it; the mock gets the same address through its environment and is polled
 * until it answers. The methods that change the mock's state are synchronous calls that throw on
 * failure, so they need a running mock. One shared instance can serve as the whole process's
 * system bus, held by a gtest environment that takes it down after the tests.
 */
#include "private_bus.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace tessaline::test {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kNetworkManagerName = "org.freedesktop.NetworkManager";
constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kManagerInterface = "org.freedesktop.NetworkManager";
constexpr const char* kMockInterface = "org.freedesktop.DBus.Mock";
// The template's own object, which holds the mock methods that act on the whole mock.
constexpr const char* kTemplatePath = "/org/freedesktop";

// Python needs a while to start on a loaded machine; these only bound a wait that normally ends
// far sooner.
constexpr auto kStartTimeout = 30s;
constexpr auto kStopTimeout = 10s;

// The setting survives exec, so it holds for the program that is started. Linux ties it to the
// thread that spawned the child, so that thread has to live as long as the child is needed.
void dieWithParent(gpointer) {
  // Called in the child between fork and exec: a crashed or killed test must not leave the
  // daemon or the mock running.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
}

// Frees the error once its text is copied, so the caller's pointer must not be used afterwards.
// Null is allowed and gives a generic text.
std::string takeMessage(GError* error) {
  std::string message = error ? error->message : "unknown error";
  g_clear_error(&error);
  return message;
}

// Reaps the child if it has ended; answers whether it has.
bool reaped(pid_t pid, int* status = nullptr) {
  int ignored = 0;
  // ECHILD means there is no such child left to wait for, as when it has been reaped before. It
  // counts as ended, since waiting longer could not change it; `status` is not filled in then.
  const pid_t result = waitpid(pid, status ? status : &ignored, WNOHANG);
  return result == pid || (result < 0 && errno == ECHILD);
}

bool waitForExit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // The child is checked before the clock, so one that has already ended counts even when the time
  // is up.
  while (!reaped(pid)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

void terminate(pid_t pid) noexcept {
  // kill() takes 0 as the caller's process group and -1 as every process it may signal, so the "no
  // child" value -1 must never reach it.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // SIGTERM gets 10 seconds to work before SIGKILL, which is then given as long again, so the call
  // can block for about 20 seconds at worst.
  if (!waitForExit(pid, kStopTimeout)) {
    kill(pid, SIGKILL);
    waitForExit(pid, kStopTimeout);
  }
}

std::string describeStatus(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

// Reads the first line the daemon prints (its address), giving up at the deadline.
std::string readLine(int fd, Clock::time_point deadline) {
  std::string line;
  char buffer[256];
  while (true) {
    // The cast drops fractions: with 0.6 ms left this is 0 and the wait ends, so poll() is never
    // given a zero or negative timeout, the latter of which would block for good.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) throw std::runtime_error("dbus-daemon printed no address in time");
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A poll that timed out goes round again, and the deadline test at the top ends the wait.
    if (ready <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("dbus-daemon ended before printing its address");
    // The pipe may deliver the line in pieces, so they are gathered until a newline turns up. The
    // newline and whatever follows it are dropped.
    line.append(buffer, static_cast<std::size_t>(n));
    if (const auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
  }
}

}  // namespace

PrivateBus::PrivateBus() {
  // --session only picks the permissive configuration (anyone may own any name); the address is
  // a fresh abstract socket, so parallel test runs never meet.
  const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1", nullptr};
  int out = -1;
  GError* error = nullptr;
  // G_SPAWN_DO_NOT_REAP_CHILD keeps the daemon our direct child, which waitpid() in reaped()
  // depends on.
  if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), dieWithParent,
                                nullptr, &daemonPid_, nullptr, &out, nullptr, &error)) {
    daemonPid_ = -1;
    throw std::runtime_error("cannot start dbus-daemon: " + takeMessage(error));
  }
  // A constructor that throws gets no destructor call, so the pipe and the daemon are cleaned up
  // here. `out` goes back to -1 once closed, which keeps the handler from closing it twice.
  try {
    address_ = readLine(out, Clock::now() + kStartTimeout);
    close(out);
    out = -1;
    // Both flags are needed: one makes this side authenticate as the client, the other sends the
    // Hello that a message bus demands before any other call. The connection is separate from the
    // shared one GIO keeps for the system bus.
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) throw std::runtime_error("cannot connect to the private bus: " + takeMessage(error));
  } catch (...) {
    if (out >= 0) close(out);
    terminate(daemonPid_);
    throw;
  }
}

PrivateBus::~PrivateBus() {
  // The connection is closed while the daemon still runs, so it ends in good order instead of by
  // losing its peer.
  stopNetworkManagerQuietly();
  if (connection_) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_clear_object(&connection_);
  }
  terminate(daemonPid_);
}

void PrivateBus::exportAsSystemBus() const {
  g_setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), TRUE);
}

void PrivateBus::startNetworkManager() {
  if (networkManagerRunning()) throw std::logic_error("the NetworkManager mock is already running");
  // The distribution's interpreter: the first python3 on PATH may be another one without dbusmock.
  const char* argv[] = {TESSALINE_SYSTEM_PYTHON3, "-m", "dbusmock", "--system", "--template", "networkmanager",
                        nullptr};
  // This is a copy, so the changes below reach the mock alone. Each g_environ function takes over
  // the array and may return another one, hence the reassignments.
  gchar** env = g_get_environ();
  // --system makes the mock read DBUS_SYSTEM_BUS_ADDRESS; the session address is set too so
  // nothing in it can wander onto the developer's own session bus.
  env = g_environ_setenv(env, "DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), TRUE);
  env = g_environ_setenv(env, "DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
  // These would belong to whichever interpreter comes first on PATH.
  env = g_environ_unsetenv(env, "PYTHONHOME");
  env = g_environ_unsetenv(env, "PYTHONPATH");
  GError* error = nullptr;
  // The mock logs every call on stdout; its stderr stays, so a traceback shows in the test log.
  const bool spawned = g_spawn_async(nullptr, const_cast<char**>(argv), env,
                                     GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL),
                                     dieWithParent, nullptr, &mockPid_, &error);
  g_strfreev(env);
  if (!spawned) {
    mockPid_ = -1;
    throw std::runtime_error("cannot start python3-dbusmock: " + takeMessage(error));
  }
  // A new mock lacks the property even if an earlier one had been given it, so the next
  // setPrimaryConnectionType() must add it again.
  hasPrimaryConnectionType_ = false;

  // The mock claims the name before it has built its objects, but answers no call before it has,
  // so the first answered Get is the sign it is ready.
  const auto deadline = Clock::now() + kStartTimeout;
  while (true) {
    int status = 0;
    // Checking the child first reports a crash at startup at once instead of after 30 seconds. The
    // pid is cleared because a reaped one may be reused by an unrelated process, which terminate()
    // would then signal.
    if (reaped(mockPid_, &status)) {
      mockPid_ = -1;
      throw std::runtime_error("the NetworkManager mock " + describeStatus(status) + " while starting");
    }
    // Errors are expected while the mock starts, so they are ignored. NO_AUTO_START keeps the bus
    // from launching an installed service for the name. One call may take 5 seconds, so the wait
    // can overrun its 30 seconds by about that much.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, kNetworkManagerName, kManagerPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kManagerInterface, "State"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
        5000, nullptr, nullptr);
    if (reply) {
      g_variant_unref(reply);
      return;
    }
    if (Clock::now() >= deadline) {
      stopNetworkManagerQuietly();
      throw std::runtime_error("the NetworkManager mock did not come up on the private bus in time");
    }
    std::this_thread::sleep_for(20ms);
  }
}

void PrivateBus::stopNetworkManager() {
  // Without a mock this does nothing. The pid is cleared before the wait for the name, so if that
  // wait throws, the destructor does not signal the old pid again.
  if (!networkManagerRunning()) return;
  terminate(mockPid_);
  mockPid_ = -1;
  // The daemon drops the name a moment after the process is gone.
  const auto deadline = Clock::now() + kStopTimeout;
  while (nameHasOwner(kNetworkManagerName)) {
    if (Clock::now() >= deadline) throw std::runtime_error("org.freedesktop.NetworkManager is still owned");
    std::this_thread::sleep_for(10ms);
  }
}

// Does not wait for the name to be released and cannot throw, so it suits the destructor and a
// failed start. With no mock running, terminate() ignores the -1.
void PrivateBus::stopNetworkManagerQuietly() noexcept {
  terminate(mockPid_);
  mockPid_ = -1;
}

void PrivateBus::setNetworkManagerProperty(const char* name, GVariant* value) {
  // The reply is an empty tuple and is dropped at once. call() throws instead of returning null,
  // so the unref here and in the methods below gets a real variant.
  g_variant_unref(call(kNetworkManagerName, kManagerPath, "org.freedesktop.DBus.Properties", "Set",
                       g_variant_new("(ssv)", kManagerInterface, name, value), "()"));
}

void PrivateBus::addNetworkManagerProperty(const char* name, GVariant* value) {
  g_variant_unref(call(kNetworkManagerName, kManagerPath, kMockInterface, "AddProperty",
                       g_variant_new("(ssv)", kManagerInterface, name, value), "()"));
}

// The first call on a mock sends AddProperty and later ones send Set. The flag changes only after
// the add has succeeded, so if it throws, the next call tries to add again.
void PrivateBus::setPrimaryConnectionType(const char* type) {
  if (hasPrimaryConnectionType_) {
    setNetworkManagerProperty("PrimaryConnectionType", g_variant_new_string(type));
    return;
  }
  addNetworkManagerProperty("PrimaryConnectionType", g_variant_new_string(type));
  hasPrimaryConnectionType_ = true;
}

void PrivateBus::setState(std::uint32_t state) {
  setNetworkManagerProperty("State", g_variant_new_uint32(state));
}

void PrivateBus::overrideNetworkManagerMethod(const char* interface, const char* method, const char* inSignature,
                                              const char* outSignature, const char* pythonCode) {
  g_variant_unref(call(kNetworkManagerName, kManagerPath, kMockInterface, "AddMethod",
                       g_variant_new("(sssss)", interface, method, inSignature, outSignature, pythonCode), "()"));
}

void PrivateBus::removeNetworkManagerObject() {
  // The path to remove is an argument, and the call itself goes to the template's object. Methods
  // that address the manager's path, such as setState(), have nothing to answer them afterwards.
  g_variant_unref(call(kNetworkManagerName, kTemplatePath, kMockInterface, "RemoveObject",
                       g_variant_new("(s)", kManagerPath), "()"));
}

void PrivateBus::emitNetworkManagerSignal(const char* interface, const char* name, const char* signature,
                                          GVariant* arguments) {
  // Sinking turns the floating reference into one we own, so the tuple can be read and then
  // released. EmitSignal takes a list of boxed values instead of a tuple: ("a", 7) with signature
  // "su" becomes [<"a">, <7>].
  GVariant* args = g_variant_ref_sink(arguments);
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("av"));
  for (gsize i = 0; i < g_variant_n_children(args); ++i) {
    GVariant* child = g_variant_get_child_value(args, i);
    g_variant_builder_add(&list, "v", child);
    // The builder holds its own reference to the child, so ours is released on each turn.
    g_variant_unref(child);
  }
  g_variant_unref(args);
  g_variant_unref(call(kNetworkManagerName, kManagerPath, kMockInterface, "EmitSignal",
                       g_variant_new("(sssav)", interface, name, signature, &list), "()"));
}

void PrivateBus::setGlobalConnectionState(std::uint32_t state) {
  // Goes to the template's object, unlike setState(), which writes the property on the manager
  // directly.
  g_variant_unref(call(kNetworkManagerName, kTemplatePath, kMockInterface, "SetGlobalConnectionState",
                       g_variant_new("(u)", state), "()"));
}

// Consumes a floating `parameters` and returns a reply the caller must unref. A null `replyType`
// accepts a reply of any type; otherwise a mismatch is an error like any other and throws.
GVariant* PrivateBus::call(const char* destination, const char* path, const char* interface, const char* method,
                           GVariant* parameters, const char* replyType, int timeoutMs) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection_, destination, path, interface, method, parameters,
                                                replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, nullptr, &error);
  if (!reply) {
    throw std::runtime_error(std::string(interface) + "." + method + " on " + path + " failed: " +
                             takeMessage(error));
  }
  return reply;
}

bool PrivateBus::nameHasOwner(const char* name) {
  // The bus daemon answers this itself, so it works after the mock has gone, as
  // stopNetworkManager() needs.
  GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         g_variant_new("(s)", name), "(b)");
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

namespace {

class SystemBusEnvironment final : public ::testing::Environment {
 public:
  // Runs after the last test, so the child processes end then and not during static destruction.
  void TearDown() override { bus.reset(); }
  std::unique_ptr<PrivateBus> bus;
};

}  // namespace

PrivateBus& processSystemBus() {
  static SystemBusEnvironment* environment = [] {
    auto* made = new SystemBusEnvironment;
    ::testing::AddGlobalTestEnvironment(made);  // gtest owns it
    return made;
  }();
  // If making the bus throws, the pointer stays null and the next caller tries again, while the
  // environment is registered only once.
  if (!environment->bus) {
    environment->bus = std::make_unique<PrivateBus>();
    environment->bus->exportAsSystemBus();
  }
  return *environment->bus;
}

void catchUpWithTheSystemBus() {
  GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
  if (!shared) throw std::runtime_error("no system bus to catch up with");
  // The bus handles the messages of one connection in order, so an answer to GetId shows that
  // whatever was sent before it has been handled. The id itself is not used.
  GVariant* reply = g_dbus_connection_call_sync(shared, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  // Drops only our reference; GIO's shared connection stays open for its other users.
  g_object_unref(shared);
  if (!reply) throw std::runtime_error("the system bus did not answer");
  g_variant_unref(reply);
}

}  // namespace tessaline::test

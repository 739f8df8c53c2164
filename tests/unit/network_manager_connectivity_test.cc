// The NetworkManager query against a real D-Bus peer: python-dbusmock's NetworkManager template on
// a private bus that stands in for the system bus.

#include "child_test.h"
#include "log_capture.h"
#include "main_loop.h"
#include "network_manager_connectivity_query.h"
#include "private_bus.h"

#include <gio/gio.h>
#include <giomm/init.h>
#include <glib/gstdio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tessaline {
void PrintTo(ConnectivityKind kind, std::ostream* os) { *os << connectivityKindName(kind); }
}  // namespace tessaline

namespace tessaline::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

struct Answers {
  int calls = 0;
  std::optional<ConnectivityKind> last;
};

std::shared_ptr<Answers> startQuery(ConnectivityQuery& query, const Glib::RefPtr<Gio::Cancellable>& cancellable) {
  auto answers = std::make_shared<Answers>();
  query.query(cancellable, [answers](std::optional<ConnectivityKind> kind) {
    ++answers->calls;
    answers->last = kind;
  });
  return answers;
}

// Runs a query to its end and then a little past it, so that a second call back would show.
Answers waitForAnswer(ConnectivityQuery& query,
                      const Glib::RefPtr<Gio::Cancellable>& cancellable = Gio::Cancellable::create()) {
  auto answers = startQuery(query, cancellable);
  EXPECT_TRUE(runUntil([&] { return answers->calls > 0; }, 15s)) << "the query never called back";
  runUntil([] { return false; }, 50ms);
  drainEvents();
  EXPECT_EQ(answers->calls, 1) << "the query must call back exactly once";
  return *answers;
}

std::string joined(const std::vector<LogCapture::Line>& lines) {
  std::string all;
  for (const auto& line : lines) all += "\n  " + line.domain + ": " + line.message;
  return all;
}

// Anything at warning level or above, from any log domain.
std::vector<LogCapture::Line> anyWarnings(const LogCapture& log) { return log.warnings(""); }

// One private bus serves as the system bus for the whole process: GIO shares one system bus
// connection in a process and makes a new one (reading the address again) only once nobody holds
// the old one, so a bus that changed between tests would be a race. Nothing in this process makes
// GIO's network monitor, which would hold that connection and read the mock's properties itself;
// the tests that need it run in a process of their own.
class SystemBusEnvironment : public ::testing::Environment {
 public:
  static PrivateBus& bus() {
    if (!bus_) {
      bus_ = std::make_unique<PrivateBus>();
      bus_->exportAsSystemBus();
    }
    return *bus_;
  }

  void TearDown() override { bus_.reset(); }

 private:
  static inline std::unique_ptr<PrivateBus> bus_;
};

[[maybe_unused]] ::testing::Environment* const kSystemBusEnvironment =
    ::testing::AddGlobalTestEnvironment(new SystemBusEnvironment);

// Each test starts with a freshly started NetworkManager mock in the template's initial state.
class NetworkManagerQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    Gio::init();
    bus_ = &SystemBusEnvironment::bus();
    freshNetworkManager();
  }

  void TearDown() override {
    if (bus_) bus_->stopNetworkManager();
  }

  void freshNetworkManager() {
    bus_->stopNetworkManager();
    bus_->startNetworkManager();
  }

  PrivateBus* bus_ = nullptr;
  NetworkManagerConnectivityQuery query_;
};

TEST_F(NetworkManagerQuery, ReadsTheKindFromStateAndPrimaryConnectionType) {
  struct Row {
    std::uint32_t state;
    std::string type;
    ConnectivityKind expected;
  };
  struct Type {
    const char* name;
    ConnectivityKind kind;
  };
  const Type types[] = {
      {"802-11-wireless", ConnectivityKind::wifi},   {"802-3-ethernet", ConnectivityKind::ethernet},
      {"gsm", ConnectivityKind::mobile},             {"cdma", ConnectivityKind::mobile},
      {"bluetooth", ConnectivityKind::bluetooth},    {"vpn", ConnectivityKind::vpn},
      {"wireguard", ConnectivityKind::vpn},          {"bond", ConnectivityKind::other},
      {"", ConnectivityKind::other},
  };
  std::vector<Row> rows;
  // Connected-local, -site and -global all have a usable network of the primary connection's kind.
  for (std::uint32_t state : {50u, 60u, 70u}) {
    for (const auto& type : types) rows.push_back({state, type.name, type.kind});
  }
  // Asleep, disconnected, disconnecting and connecting have none, whatever the type still says.
  for (std::uint32_t state : {10u, 20u, 30u, 40u}) rows.push_back({state, "802-11-wireless", ConnectivityKind::none});
  // Unknown, as while NetworkManager starts, is no proof of having no network.
  rows.push_back({0, "802-11-wireless", ConnectivityKind::other});
  rows.push_back({0, "", ConnectivityKind::other});
  rows.push_back({40, "802-3-ethernet", ConnectivityKind::none});

  LogCapture log;
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << "State " << row.state << ", PrimaryConnectionType '" << row.type << "'");
    bus_->setState(row.state);
    bus_->setPrimaryConnectionType(row.type.c_str());
    EXPECT_EQ(waitForAnswer(query_).last, row.expected);
  }
  EXPECT_TRUE(anyWarnings(log).empty()) << joined(anyWarnings(log));
}

TEST_F(NetworkManagerQuery, DisconnectedWithoutAPrimaryConnectionTypeIsNone) {
  // The template, like a NetworkManager older than the property, has no PrimaryConnectionType;
  // without a connection the type does not matter, so this is an answer, not a failure.
  LogCapture log;
  bus_->setState(20);
  EXPECT_EQ(waitForAnswer(query_).last, ConnectivityKind::none);
  EXPECT_TRUE(anyWarnings(log).empty()) << joined(anyWarnings(log));
}

TEST_F(NetworkManagerQuery, AFailedQueryAnswersNothingAndLogsOneLine) {
  struct Row {
    const char* what;
    std::function<void(PrivateBus&)> garble;
  };
  const Row rows[] = {
      {"State is a string",
       [](PrivateBus& bus) {
         bus.setPrimaryConnectionType("802-11-wireless");
         bus.setNetworkManagerProperty("State", g_variant_new_string("connected"));
       }},
      {"PrimaryConnectionType is a number while connected",
       [](PrivateBus& bus) { bus.addNetworkManagerProperty("PrimaryConnectionType", g_variant_new_uint32(2)); }},
      // The template starts connected-global without the property.
      {"PrimaryConnectionType is missing while connected", [](PrivateBus&) {}},
      {"State is missing",
       [](PrivateBus& bus) {
         bus.overrideNetworkManagerMethod("org.freedesktop.DBus.Properties", "GetAll", "s", "a{sv}",
                                          "ret = {'PrimaryConnectionType': '802-3-ethernet'}");
       }},
      {"NetworkManager answers with an error of two lines",
       [](PrivateBus& bus) {
         bus.overrideNetworkManagerMethod(
             "org.freedesktop.DBus.Properties", "GetAll", "s", "a{sv}",
             "raise dbus.exceptions.DBusException('not now,\\nmaybe later', name='org.freedesktop.NetworkManager.Failed')");
       }},
      {"the answer is not a property map",
       [](PrivateBus& bus) {
         bus.overrideNetworkManagerMethod("org.freedesktop.DBus.Properties", "GetAll", "s", "s", "ret = 'connected'");
       }},
      {"the manager object is gone while the name is owned",
       [](PrivateBus& bus) { bus.removeNetworkManagerObject(); }},
  };

  bool first = true;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (!first) freshNetworkManager();
    first = false;
    row.garble(*bus_);

    LogCapture log;
    EXPECT_EQ(waitForAnswer(query_).last, std::nullopt);
    const auto warnings = anyWarnings(log);
    ASSERT_EQ(warnings.size(), 1u) << "warnings:" << joined(warnings);
    EXPECT_EQ(warnings[0].level & G_LOG_LEVEL_MASK, G_LOG_LEVEL_WARNING);
    EXPECT_EQ(warnings[0].domain, "Tessaline");
    EXPECT_THAT(warnings[0].message, HasSubstr("Connectivity query failed"));
    EXPECT_THAT(warnings[0].message, Not(HasSubstr("\n")));
  }
}

// A file the mock creates to say where it is, in a directory of the test's own that goes again
// however the test ends.
struct MarkerFile {
  MarkerFile() {
    if (gchar* dir = g_dir_make_tmp("tessaline-nm-XXXXXX", nullptr)) {
      directory = dir;
      path = directory + "/get-all-started";
      g_free(dir);
    }
  }
  ~MarkerFile() {
    if (directory.empty()) return;
    g_remove(path.c_str());
    g_rmdir(directory.c_str());
  }
  MarkerFile(const MarkerFile&) = delete;
  MarkerFile& operator=(const MarkerFile&) = delete;

  std::string directory;
  std::string path;
};

TEST_F(NetworkManagerQuery, ACancelledQueryNeverCallsBack) {
  enum class When { beforeItStarts, whileFindingTheBus, whileNetworkManagerAnswers, afterTheAnswerArrived };
  struct Row {
    const char* what;
    When when;
  };
  const Row rows[] = {
      {"cancelled before it starts", When::beforeItStarts},
      {"cancelled while it finds the system bus", When::whileFindingTheBus},
      {"cancelled while NetworkManager is answering", When::whileNetworkManagerAnswers},
      {"cancelled after the answer arrived but before it was handled", When::afterTheAnswerArrived},
  };

  const MarkerFile marker;
  ASSERT_FALSE(marker.path.empty());
  // The mock notes when GetAll begins and then takes a moment, so the test can cancel while the
  // call is under way, or stop iterating until the answer is surely in.
  const std::string slowGetAll = "open('" + marker.path + "', 'w').close()\n"
                                 "time.sleep(0.5)\n"
                                 "ret = self.props[args[0]]";

  bool first = true;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (!first) freshNetworkManager();
    first = false;
    g_remove(marker.path.c_str());
    bus_->setPrimaryConnectionType("802-3-ethernet");
    bus_->overrideNetworkManagerMethod("org.freedesktop.DBus.Properties", "GetAll", "s", "a{sv}",
                                       slowGetAll.c_str());

    auto cancellable = Gio::Cancellable::create();
    if (row.when == When::beforeItStarts) cancellable->cancel();
    auto cancelled = startQuery(query_, cancellable);
    switch (row.when) {
      case When::beforeItStarts:
        break;
      case When::whileFindingTheBus:
        cancellable->cancel();
        break;
      case When::whileNetworkManagerAnswers:
        ASSERT_TRUE(runUntil([&] { return g_file_test(marker.path.c_str(), G_FILE_TEST_EXISTS); }, 15s));
        cancellable->cancel();
        break;
      case When::afterTheAnswerArrived:
        ASSERT_TRUE(runUntil([&] { return g_file_test(marker.path.c_str(), G_FILE_TEST_EXISTS); }, 15s));
        // Not iterating lets the reply reach the connection while its handling waits in the
        // main context.
        g_usleep(1500 * 1000);
        cancellable->cancel();
        break;
    }

    // By the time a later query on the same bus is answered, the cancelled one has had every
    // chance to call back: the mock answers in order, and GIO runs what it queued for the
    // cancelled one first.
    EXPECT_EQ(waitForAnswer(query_).last, ConnectivityKind::ethernet);
    EXPECT_EQ(cancelled->calls, 0);
  }
}

TEST_F(NetworkManagerQuery, AnAnswerThatComesTooLateOrNeverIsAFailedQuery) {
  struct Row {
    const char* what;
    const char* getAll;       // the mock's GetAll body
    bool stopWhileAnswering;  // NetworkManager leaves the bus mid-call
  };
  const Row rows[] = {
      {"answers after the time allowed", "time.sleep(3)\nret = self.props[args[0]]", false},
      {"leaves the bus while answering", "time.sleep(1)\nret = self.props[args[0]]", true},
  };
  // The application allows 25 s; the same code with 1 s keeps this test short.
  NetworkManagerConnectivityQuery impatient(1s);
  bool first = true;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (!first) freshNetworkManager();
    first = false;
    bus_->setPrimaryConnectionType("802-11-wireless");
    bus_->overrideNetworkManagerMethod("org.freedesktop.DBus.Properties", "GetAll", "s", "a{sv}", row.getAll);
    LogCapture log;
    auto answers = startQuery(impatient, Gio::Cancellable::create());
    if (row.stopWhileAnswering) {
      runUntil([] { return false; }, 200ms);
      bus_->stopNetworkManager();
    }
    ASSERT_TRUE(runUntil([&] { return answers->calls > 0; }, 15s));
    // Whatever the peer sends later changes nothing: the call is over.
    runUntil([] { return false; }, 3s);
    EXPECT_EQ(answers->calls, 1);
    EXPECT_EQ(answers->last, std::nullopt);
    auto warnings = anyWarnings(log);
    ASSERT_EQ(warnings.size(), 1u) << joined(warnings);
    EXPECT_THAT(warnings[0].message, HasSubstr("Connectivity query failed"));
  }
}

// These run in a process of their own (gtest re-runs the binary for each), since each needs the
// system bus in a state the shared one cannot be put back from: no bus at all, a bus nobody in
// the process has connected to yet, a bus that goes away, or GIO's network monitor holding it.
// The child reports what it saw on stderr and exits 0 only when all was as expected.
std::string describe(const std::optional<ConnectivityKind>& kind) {
  return kind ? connectivityKindName(*kind) : "nothing";
}

[[noreturn]] void fallBackToTheNetworkMonitor() {
  Gio::init();
  try {
    PrivateBus bus;
    bus.exportAsSystemBus();
    bus.startNetworkManager();
    // Made while NetworkManager is up, GIO's default monitor is the one that follows
    // NetworkManager, which lets the test decide what it reports; it keeps its last view once
    // NetworkManager goes.
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    if (g_strcmp0(G_OBJECT_TYPE_NAME(monitor), "GNetworkMonitorNM") != 0) {
      endWithVerdict(std::string("the default network monitor is a ") + G_OBJECT_TYPE_NAME(monitor));
    }

    struct Row {
      const char* what;
      std::uint32_t state;
      std::uint32_t connectivity;
      bool available;
      ConnectivityKind expected;
    };
    const Row rows[] = {
        {"the monitor sees a network", 70, 4, true, ConnectivityKind::other},
        {"the monitor sees none", 20, 1, false, ConnectivityKind::none},
    };
    for (const auto& row : rows) {
      const std::string what = std::string(row.what) + ": ";
      if (!bus.networkManagerRunning()) bus.startNetworkManager();
      bus.setState(row.state);
      bus.setNetworkManagerProperty("Connectivity", g_variant_new_uint32(row.connectivity));
      // Even a wifi type must not leak through: the answer comes from the monitor alone.
      bus.setPrimaryConnectionType("802-11-wireless");
      const auto monitorSees = [&] { return bool(g_network_monitor_get_network_available(monitor)); };
      if (!runUntil([&] { return monitorSees() == row.available; }, 15s)) endWithVerdict(what + "the monitor never followed");
      bus.stopNetworkManager();
      drainEvents();
      if (monitorSees() != row.available) endWithVerdict(what + "the monitor changed its mind when NetworkManager went");

      LogCapture log;
      NetworkManagerConnectivityQuery query;
      auto answers = startQuery(query, Gio::Cancellable::create());
      if (!runUntil([&] { return answers->calls > 0; }, 15s)) endWithVerdict(what + "the query never called back");
      runUntil([] { return false; }, 50ms);
      if (answers->calls != 1) endWithVerdict(what + "called back " + std::to_string(answers->calls) + " times");
      if (answers->last != row.expected) endWithVerdict(what + "answered " + describe(answers->last));
      if (monitorSees() != row.available) endWithVerdict(what + "the monitor changed its mind during the query");
      if (!anyWarnings(log).empty()) endWithVerdict(what + "warned:" + joined(anyWarnings(log)));
    }
  } catch (const std::exception& e) {
    endWithVerdict(std::string("the private bus failed: ") + e.what());
  }
  endWithVerdict("ok");
}

TEST(NetworkManagerQueryDeathTest, WithNetworkManagerAbsentFallsBackToTheNetworkMonitor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(fallBackToTheNetworkMonitor(), ::testing::ExitedWithCode(0), "verdict: ok");
}

[[noreturn]] void queryWithoutASystemBus() {
  // /dev/null is no directory, so nothing can ever listen there.
  g_setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/dev/null/no-bus", TRUE);
  Gio::init();
  LogCapture log;
  NetworkManagerConnectivityQuery query;
  auto answers = startQuery(query, Gio::Cancellable::create());
  if (!runUntil([&] { return answers->calls > 0; }, 15s)) endWithVerdict("the query never called back");
  runUntil([] { return false; }, 50ms);
  const auto expected = g_network_monitor_get_network_available(g_network_monitor_get_default())
                            ? ConnectivityKind::other
                            : ConnectivityKind::none;
  if (answers->calls != 1) endWithVerdict("called back " + std::to_string(answers->calls) + " times");
  if (answers->last != expected) endWithVerdict("answered " + describe(answers->last) + ", the monitor says " + describe(expected));
  if (!anyWarnings(log).empty()) endWithVerdict("warned:" + joined(anyWarnings(log)));
  endWithVerdict("ok");
}

TEST(NetworkManagerQueryDeathTest, WithoutASystemBusFallsBackToTheNetworkMonitor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(queryWithoutASystemBus(), ::testing::ExitedWithCode(0), "verdict: ok");
}

[[noreturn]] void queryAgainstABusThatNeverAnswers() {
  // A socket that takes connections and never says a word: the bus handshake waits for good.
  char folder[] = "/tmp/tessaline-mute-bus-XXXXXX";
  if (!g_mkdtemp(folder)) endWithVerdict("no scratch folder");
  const std::string path = std::string(folder) + "/bus";
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  g_strlcpy(address.sun_path, path.c_str(), sizeof address.sun_path);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 8) != 0) {
    endWithVerdict("could not listen on " + path);
  }
  g_setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + path).c_str(), TRUE);
  Gio::init();
  LogCapture log;
  NetworkManagerConnectivityQuery query(1s);
  auto answers = startQuery(query, Gio::Cancellable::create());
  if (!runUntil([&] { return answers->calls > 0; }, 15s)) endWithVerdict("the query never called back");
  runUntil([] { return false; }, 50ms);
  if (answers->calls != 1) endWithVerdict("called back " + std::to_string(answers->calls) + " times");
  if (answers->last) endWithVerdict("answered " + describe(answers->last) + " instead of failing");
  if (anyWarnings(log).size() != 1) endWithVerdict("warned:" + joined(anyWarnings(log)));
  g_unlink(path.c_str());
  g_rmdir(folder);
  endWithVerdict("ok");
}

TEST(NetworkManagerQueryDeathTest, ASystemBusThatNeverAnswersFailsTheQueryInItsTime) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(queryAgainstABusThatNeverAnswers(), ::testing::ExitedWithCode(0), "verdict: ok");
}

[[noreturn]] void cancelOneOfTwoQueriesWhileConnecting() {
  Gio::init();
  try {
    PrivateBus bus;
    bus.exportAsSystemBus();
    bus.startNetworkManager();
    bus.setPrimaryConnectionType("802-3-ethernet");
    NetworkManagerConnectivityQuery query;
    // Nothing in this process holds the system bus connection yet, so both queries wait on the
    // same one being set up, which the main test process cannot promise once its network
    // monitor holds that connection for good.
    auto cancellable = Gio::Cancellable::create();
    cancellable->cancel();
    auto cancelled = startQuery(query, cancellable);
    auto other = startQuery(query, Gio::Cancellable::create());
    if (!runUntil([&] { return other->calls > 0; }, 15s)) endWithVerdict("the other query never called back");
    runUntil([] { return false; }, 100ms);
    if (other->last != ConnectivityKind::ethernet) endWithVerdict("the other query answered " + describe(other->last));
    if (cancelled->calls != 0) endWithVerdict("the cancelled query called back");
  } catch (const std::exception& e) {
    endWithVerdict(std::string("the private bus failed: ") + e.what());
  }
  endWithVerdict("ok");
}

TEST(NetworkManagerQueryDeathTest, CancellingOneQueryLeavesAnotherToAnswer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(cancelOneOfTwoQueriesWhileConnecting(), ::testing::ExitedWithCode(0), "verdict: ok");
}

[[noreturn]] void outliveTheSystemBus() {
  Gio::init();
  GDBusConnection* shared = nullptr;
  try {
    PrivateBus bus;
    bus.exportAsSystemBus();
    bus.startNetworkManager();
    bus.setPrimaryConnectionType("802-3-ethernet");
    // Something else in the application holding GIO's shared system bus connection, as the
    // network monitor does, keeps it alive past the query.
    shared = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (!shared) endWithVerdict("could not connect to the private bus");
    NetworkManagerConnectivityQuery query;
    auto answers = startQuery(query, Gio::Cancellable::create());
    if (!runUntil([&] { return answers->calls > 0; }, 15s)) endWithVerdict("the query never called back");
    if (answers->last != ConnectivityKind::ethernet) endWithVerdict("answered " + describe(answers->last));
  } catch (const std::exception& e) {
    endWithVerdict(std::string("the private bus failed: ") + e.what());
  }
  // The bus is gone now; GIO would end the process while handling the closed connection.
  if (!runUntil([&] { return g_dbus_connection_is_closed(shared); }, 15s)) endWithVerdict("the connection never closed");
  runUntil([] { return false; }, 300ms);
  endWithVerdict("ok");
}

TEST(NetworkManagerQueryDeathTest, TheProcessOutlivesTheSystemBus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(outliveTheSystemBus(), ::testing::ExitedWithCode(0), "verdict: ok");
}

}  // namespace
}  // namespace tessaline::test

// The Linux push client: honest about the missing push channel, and asking the desktop's
// notification service (a python-dbusmock stand-in on a private session bus) for permission.

#include "child_test.h"
#include "desktop_push_client.h"
#include "log_capture.h"
#include "main_loop.h"
#include "notification_service.h"
#include "private_bus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <optional>

namespace tessaline::test {
namespace {

using namespace std::chrono_literals;

// The private bus is this process's session bus; GIO reads the address once, so it is set before
// any test runs.
class SessionBusEnvironment : public ::testing::Environment {
 public:
  // Returning early matters for a child started without a bus address: setting one here would give
  // it a bus to ask.
  void SetUp() override {
    if (g_getenv("TESSALINE_CHILD")) return;  // a child brings its own environment
    bus = std::make_unique<PrivateBus>();
    g_setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), TRUE);
  }
  // Ends the bus once the tests are over rather than at static destruction. In a child the pointer
  // is null and nothing happens.
  void TearDown() override { bus.reset(); }
  static inline std::unique_ptr<PrivateBus> bus;
};

// Static initialisation registers the environment before main runs the tests. GoogleTest takes
// ownership of it, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const kSessionBus =
    ::testing::AddGlobalTestEnvironment(new SessionBusEnvironment);

// Asks through a new client and runs the main loop until the answer comes. The result is empty if
// none came within 15 seconds, so comparing it with optional(false) tells a refusal from silence.
std::optional<bool> askPermission() {
  DesktopPushClient client;
  std::optional<bool> answer;
  int answers = 0;
  client.requestPermission(true, [&](bool granted) {
    answer = granted;
    ++answers;
  });
  EXPECT_FALSE(answer.has_value()) << "the answer must come later, not from inside the call";
  EXPECT_TRUE(runUntil([&] { return answer.has_value(); }, 15s));
  // The condition never holds, so the loop runs for the full 100 ms and a second answer would be
  // counted.
  runUntil([] { return false; }, 100ms);
  EXPECT_EQ(answers, 1);
  return answer;
}

TEST(DesktopPushClient, RegistrationSaysOnceAndLaterThatThereIsNoPushChannel) {
  DesktopPushClient client;
  int calls = 0;
  std::optional<std::string> error;
  client.initialize("1b4e28ba-2fa1-41d2-883f-0016d3cca427", [&](std::optional<std::string> e) {
    ++calls;
    error = e;
  });
  EXPECT_EQ(calls, 0) << "nothing may wait on registration, not even its own caller";
  ASSERT_TRUE(runUntil([&] { return calls > 0; }, 5s));
  runUntil([] { return false; }, 100ms);
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(error.has_value()) << "a platform without push must not report success";
  EXPECT_NE(error->find("no push channel"), std::string::npos) << *error;
}

TEST(DesktopPushClient, PermissionIsGrantedOnlyWhereTheDesktopCanShowNotifications) {
  EXPECT_EQ(askPermission(), std::optional<bool>(false)) << "no notification service on the bus";
  {
    NotificationService service;
    // A request sent before the service is ready could be refused as if there were none.
    ASSERT_TRUE(service.waitUntilReady());
    EXPECT_EQ(askPermission(), std::optional<bool>(true));
  }
  EXPECT_EQ(askPermission(), std::optional<bool>(false)) << "the service went away";
}

// The DISABLED_ prefix keeps this out of ordinary runs, where the private bus is set; the next
// test starts it by name.
TEST(DesktopPushClient, DISABLED_NoSessionBusChild) {
  EXPECT_EQ(askPermission(), std::optional<bool>(false));
}

// TESSALINE_CHILD keeps SessionBusEnvironment from starting a bus in the child. DISPLAY matters
// too, since GIO can try to launch a bus through X11 when it has no address.
TEST(DesktopPushClient, WithoutASessionBusPermissionIsRefusedQuietly) {
  EXPECT_TRUE(runTestInChild("DesktopPushClient.DISABLED_NoSessionBusChild",
                             {{"TESSALINE_CHILD", "1"},
                              {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                              {"DISPLAY", std::nullopt}},
                             30s));
}

}  // namespace
}  // namespace tessaline::test

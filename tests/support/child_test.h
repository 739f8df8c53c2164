#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include <glib.h>

namespace tessaline::test {

// Runs the main loop until the child process ends and answers its wait status, or nothing if
// it has not ended in time. The child is reaped either way once it ends.
std::optional<int> waitForChild(GPid pid, std::chrono::milliseconds timeout);

// Runs one (usually DISABLED_) test of this very binary in a process of its own, with these
// environment variables set (an empty optional removes one), while this process keeps running
// its main loop, so a fixture server in it goes on answering. True when the child passed.
bool runTestInChild(const std::string& testName, const std::map<std::string, std::optional<std::string>>& environment,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Ends a death test's child process with its verdict on stderr, for EXPECT_EXIT to match: "ok"
// exits with 0, anything else with 1. _exit, so nothing of the child's GLib state is torn down.
[[noreturn]] void endWithVerdict(const std::string& verdict);

}  // namespace tessaline::test

#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace tessaline::test {

// Runs one (usually DISABLED_) test of this very binary in a process of its own, with these
// environment variables set (an empty optional removes one), while this process keeps running
// its main loop, so a fixture server in it goes on answering. True when the child passed.
bool runTestInChild(const std::string& testName, const std::map<std::string, std::optional<std::string>>& environment,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace tessaline::test

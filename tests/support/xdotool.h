#pragma once

#include <string>

namespace tessaline::test {

// Runs xdotool with these arguments against the test's display, as a user's keys and pointer
// reach a window: through the X server. Answers whether it ran and succeeded; a failure to start
// it is a test failure of its own.
bool xdotool(const std::string& arguments);

}  // namespace tessaline::test

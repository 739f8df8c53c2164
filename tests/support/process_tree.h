#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tessaline::test {

// The processes below this one whose command name starts with `prefix`, however deep: WebKit's
// sandbox stands between the program and its web and network processes.
std::vector<pid_t> processesBelowUs(const std::string& prefix);

}  // namespace tessaline::test

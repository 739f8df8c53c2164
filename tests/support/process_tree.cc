/*
 * Reads every process's parent and name from /proc into one map, then climbs parent links from
 * each name match to see whether they reach this process.
 */
#include "process_tree.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

namespace tessaline::test {

std::vector<pid_t> processesBelowUs(const std::string& prefix) {
  std::map<pid_t, std::pair<pid_t, std::string>> all;  // pid -> (parent, command name)
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // A name may itself hold parentheses, so the last one closes it: "42 (a) b) S 7" gives name
    // "a) b" and parent 7.
    const auto open = line.find('('), close = line.rfind(')');
    // A process that exits during the scan leaves an empty line.
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    all[std::stoi(name)] = {parent, line.substr(open + 1, close - open - 1)};
  }
  std::vector<pid_t> found;
  for (const auto& [pid, info] : all) {
    if (info.second.rfind(prefix, 0) != 0) continue;
    // Starting at the parent leaves this process itself out.
    for (pid_t up = info.first; up > 1 && all.count(up); up = all[up].first) {
      if (up == getpid()) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

}  // namespace tessaline::test

#pragma once

#include <glib.h>

#include <string>
#include <vector>

namespace tessaline::test {

// Records what the program logs through GLib (and still prints it), so tests can hold it to
// "one log line and nothing else".
class LogCapture {
 public:
  struct Line {
    GLogLevelFlags level;
    std::string domain;
    std::string message;
  };

  LogCapture();
  ~LogCapture();

  // Lines at warning level or above (warning, critical, error), optionally from one domain.
  std::vector<Line> warnings(const std::string& domain = "Tessaline") const;
  std::vector<Line> lines;
};

}  // namespace tessaline::test

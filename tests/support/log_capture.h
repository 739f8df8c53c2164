#pragma once

#include <glib.h>

#include <string>
#include <string_view>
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

// Why a logged line fails the test it is logged in, or nullptr when it may pass. Any critical is
// a misuse of some API, whoever logs it; a warning from the program's own code is a fault unless
// the test is capturing the log to check it (`captured`). Lines from the environment that are not
// ours are let through only when named, with their reason, in log_capture.cc.
const char* whyLineFails(GLogLevelFlags level, std::string_view domain, std::string_view message, bool captured);

// Installs GLib's one writer for the process: it prints every line as GLib would, feeds the
// current LogCapture, and, once `guard` has been set here, fails the running test on a line
// whyLineFails() names. Lines that fail outside any test are counted for the end of the run.
void installLogWriter(bool guard);
int linesFailedOutsideTests();

}  // namespace tessaline::test

#include "log_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

namespace tessaline::test {

namespace {

std::mutex lock;
LogCapture* current = nullptr;
std::atomic<bool> guarding{false};
std::atomic<int> failedOutside{0};

// The program's own log domains: its code logs under the first, glibmm under the second when a
// handler of ours lets an exception out.
constexpr std::array<std::string_view, 2> kOwnDomains = {"Tessaline", "glibmm"};

struct Noise {
  std::string_view domain;
  std::string_view messageStart;
  const char* reason;
};

// Criticals that come from the test machine rather than from any code of ours or our use of a
// library, each with why it is not ours.
constexpr std::array<Noise, 3> kNoise = {{
    // Seen with GTK 4.18 and WebKitGTK 2.54 as a page that shows a script dialog leaves its screen,
    // from a call that is not ours: our one call of this function checks for a window first.
    {"Gtk", "gtk_root_get_focus: assertion 'GTK_IS_ROOT (self)' failed", "a web view leaving its window"},
    // GTK 4.8's file chooser escapes a missing name while it fills its folder view: seen only in
    // the save dialog, with none of our text in it.
    {"GLib", "g_markup_escape_text: assertion 'text != NULL' failed", "GTK 4.8's file chooser"},
    // Weston's headless back end offers no seat at all, and GDK 4.8 asks a seat it has not got
    // for its keyboard as a window maps.
    {"Gdk", "gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT (seat)' failed", "a Wayland display without a seat"},
}};

GLogWriterOutput write(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  std::string domain;
  std::string message;
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].value) {
      domain = static_cast<const char*>(fields[i].value);
    } else if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].value) {
      message = fields[i].length < 0 ? std::string(static_cast<const char*>(fields[i].value))
                                     : std::string(static_cast<const char*>(fields[i].value),
                                                   static_cast<std::size_t>(fields[i].length));
    }
  }
  bool captured = false;
  {
    std::lock_guard<std::mutex> hold(lock);
    if (current) {
      current->lines.push_back({level, domain, message});
      captured = true;
    }
  }
  const GLogWriterOutput printed = g_log_writer_default(level, fields, count, nullptr);
  if (guarding) {
    if (const char* why = whyLineFails(level, domain, message, captured)) {
      if (::testing::UnitTest::GetInstance()->current_test_info()) {
        ADD_FAILURE() << why << ": " << domain << ": " << message;
      } else {
        ++failedOutside;
      }
    }
  }
  return printed;
}

}  // namespace

const char* whyLineFails(GLogLevelFlags level, std::string_view domain, std::string_view message, bool captured) {
  if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) {
    for (const Noise& noise : kNoise) {
      if (domain == noise.domain && message.substr(0, noise.messageStart.size()) == noise.messageStart) return nullptr;
    }
    return "a critical was logged";
  }
  if ((level & G_LOG_LEVEL_WARNING) && !captured) {
    for (std::string_view own : kOwnDomains) {
      if (domain == own) return "the program logged a warning that no test expected";
    }
  }
  return nullptr;
}

void installLogWriter(bool guard) {
  // GLib takes one writer per process, for good; it forwards to whichever capture is current.
  static const bool installed = (g_log_set_writer_func(write, nullptr, nullptr), true);
  (void)installed;
  if (guard) guarding = true;
}

int linesFailedOutsideTests() { return failedOutside; }

LogCapture::LogCapture() {
  installLogWriter(false);
  std::lock_guard<std::mutex> hold(lock);
  current = this;
}

LogCapture::~LogCapture() {
  std::lock_guard<std::mutex> hold(lock);
  if (current == this) current = nullptr;
}

std::vector<LogCapture::Line> LogCapture::warnings(const std::string& domain) const {
  std::vector<Line> found;
  for (const Line& line : lines) {
    const bool serious = line.level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR);
    if (serious && (domain.empty() || line.domain == domain)) found.push_back(line);
  }
  return found;
}

}  // namespace tessaline::test

// Which logged lines fail a test that shows windows, whatever else the test checks.

#include "log_capture.h"

#include <gtest/gtest.h>

namespace tessaline::test {
namespace {

TEST(LogGuard, CriticalsAlwaysAndOurWarningsUnlessCaptured) {
  const struct {
    GLogLevelFlags level;
    const char* domain;
    const char* message;
    bool captured;
    bool fails;
  } cases[] = {
      {G_LOG_LEVEL_CRITICAL, "Gtk", "gtk_widget_get_visible: assertion 'GTK_IS_WIDGET (widget)' failed", false, true},
      // A test that captures the log checks our warnings itself, but a misuse is never what it expects.
      {G_LOG_LEVEL_CRITICAL, "Tessaline", "anything", true, true},
      {G_LOG_LEVEL_CRITICAL, "", "no domain at all", false, true},
      {G_LOG_LEVEL_ERROR, "GLib", "fatal", false, true},
      {G_LOG_LEVEL_WARNING, "Tessaline", "Push registration failed: no bus", false, true},
      {G_LOG_LEVEL_WARNING, "glibmm", "Exception thrown in a signal handler", false, true},
      {G_LOG_LEVEL_WARNING, "Tessaline", "Push registration failed: no bus", true, false},
      {G_LOG_LEVEL_WARNING, "Gtk", "Theme parser warning", false, false},
      // Known noise of a test display, let through by name only.
      {G_LOG_LEVEL_CRITICAL, "Gdk", "gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT (seat)' failed", false, false},
      {G_LOG_LEVEL_CRITICAL, "Gdk", "gdk_seat_get_pointer: assertion 'GDK_IS_SEAT (seat)' failed", false, true},
      {G_LOG_LEVEL_CRITICAL, "Gtk", "gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT (seat)' failed", false, true},
      {G_LOG_LEVEL_WARNING, "Tessaline-other", "a domain that only begins like ours", false, false},
      {G_LOG_LEVEL_MESSAGE, "Tessaline", "a message", false, false},
      {G_LOG_LEVEL_DEBUG, "Tessaline", "a debug line", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(whyLineFails(c.level, c.domain, c.message, c.captured) != nullptr, c.fails)
        << c.domain << ": " << c.message << (c.captured ? " (captured)" : "");
  }
}

}  // namespace
}  // namespace tessaline::test

#pragma once

#include <string>

namespace tessaline {

// How the user left the main window: its size while not maximized, and whether it was maximized.
struct WindowState {
  int width = 0;
  int height = 0;
  bool maximized = false;

  bool operator==(const WindowState&) const = default;
};

// The state kept in a key file's text. A part that is missing, unreadable or out of reason (a
// size of a few pixels, or more than a display can have) takes its value from `defaults`; the
// width and height are one part.
WindowState parseWindowState(const std::string& text, const WindowState& defaults);
std::string formatWindowState(const WindowState& state);

// No larger than an area of this size (a monitor); the maximized flag is kept.
WindowState fittedTo(WindowState state, int areaWidth, int areaHeight);

// $XDG_STATE_HOME/<application id>/window.ini, where desktop applications keep such state.
std::string windowStateFile(const std::string& applicationId);

// The state kept in the file, or `defaults` when there is none; a file that cannot be read, or
// something else in its place (a folder, a pipe, a file far larger than any the program writes),
// is logged once and counts as none. Never waits on what it opens.
WindowState loadWindowState(const std::string& path, const WindowState& defaults);
// Writes the file whole or not at all (a crash mid-write leaves the last state); a failure is
// logged, as nothing waits for it.
void saveWindowState(const std::string& path, const WindowState& state);

}  // namespace tessaline

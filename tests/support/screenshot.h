#pragma once

#include <glib.h>

#include <array>
#include <vector>

namespace tessaline::test {

// Reads the display as a user would see it: a screenshot of the whole Xvfb screen, whose corner
// every window sits at with no window manager. On a Wayland compositor, the window that takes the
// input as its renderer draws it, in the window's own coordinates.
struct Screenshot {
  std::vector<guchar> pixels;  // cairo's ARGB32: B, G, R, A bytes on this little-endian machine
  int width = 0, height = 0;

  // Empty (width 0) when the screen could not be read.
  static Screenshot take();
  // Red, green and blue at a point; -1 each off the screen.
  std::array<int, 3> at(int x, int y) const;
};

// Whether a colour is within `tolerance` of another in each channel.
bool near(std::array<int, 3> rgb, std::array<int, 3> want, int tolerance = 6);

}  // namespace tessaline::test

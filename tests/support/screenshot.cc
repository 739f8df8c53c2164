#include "screenshot.h"

#include <gdk/gdk.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tessaline::test {

Screenshot Screenshot::take() {
  Screenshot shot;
  const std::string path =
      std::filesystem::temp_directory_path() / ("tessaline-shot-" + std::to_string(getpid()) + ".png");
  const std::string command = "import -window root " + path;
  if (std::system(command.c_str()) != 0) return shot;
  GError* error = nullptr;
  GdkTexture* texture = gdk_texture_new_from_filename(path.c_str(), &error);
  std::filesystem::remove(path);
  if (!texture) {
    g_error_free(error);
    return shot;
  }
  shot.width = gdk_texture_get_width(texture);
  shot.height = gdk_texture_get_height(texture);
  shot.pixels.resize(static_cast<std::size_t>(shot.width) * shot.height * 4);
  gdk_texture_download(texture, shot.pixels.data(), static_cast<gsize>(shot.width) * 4);
  g_object_unref(texture);
  return shot;
}

std::array<int, 3> Screenshot::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return {-1, -1, -1};
  const guchar* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
  return {p[2], p[1], p[0]};
}

bool near(std::array<int, 3> rgb, std::array<int, 3> want, int tolerance) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(rgb[i] - want[i]) > tolerance) return false;
  }
  return true;
}

}  // namespace tessaline::test

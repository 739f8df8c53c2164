#include "screenshot.h"

#include "remote_desktop.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tessaline::test {

namespace {

// The texture's pixels, and the texture let go.
Screenshot fromTexture(GdkTexture* texture) {
  Screenshot shot;
  shot.width = gdk_texture_get_width(texture);
  shot.height = gdk_texture_get_height(texture);
  shot.pixels.resize(static_cast<std::size_t>(shot.width) * shot.height * 4);
  gdk_texture_download(texture, shot.pixels.data(), static_cast<gsize>(shot.width) * 4);
  g_object_unref(texture);
  return shot;
}

// On a Wayland compositor a client cannot read the screen except through a screen cast, whose
// frames come over PipeWire a frame late and at the compositor's pace; the window is drawn here
// instead, by its own renderer, into the same pixels that the window hands the compositor.
Screenshot drawnWindow() {
  Screenshot shot;
  GtkWindow* window = inputWindow();
  if (!window) return shot;
  GtkWidget* widget = GTK_WIDGET(window);
  const int width = gtk_widget_get_width(widget), height = gtk_widget_get_height(widget);
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
  if (width <= 0 || height <= 0 || !renderer) return shot;
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  g_object_unref(paintable);
  if (!node) return shot;
  const graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &area);
  gsk_render_node_unref(node);
  return fromTexture(texture);
}

}  // namespace

Screenshot Screenshot::take() {
  if (onWayland()) return drawnWindow();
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
  return fromTexture(texture);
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

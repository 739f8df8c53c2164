/*
 * Finds out whether a display's OpenGL runs on the CPU and, if so, steers GTK and the web views
 * away from it. adaptToDisplay gets the renderer's name through a short-lived context and matches
 * it against known software renderers. Without GL, or with an unmatched name, it changes no
 * setting.
 */
#include "display_rendering.h"

#include "webkit_web_view.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace tessaline {

bool isSoftwareGlRenderer(std::string_view renderer) {
  std::string lower(renderer);
  // Through unsigned char, because tolower is undefined for negative values.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  constexpr std::array<std::string_view, 6> kSoftware = {
      "llvmpipe", "softpipe", "software rasterizer", "swrast", "swiftshader", "basic render driver"};
  // A substring is enough: "llvmpipe (LLVM, 256 bits)" matches "llvmpipe".
  return std::any_of(kSoftware.begin(), kSoftware.end(),
                     [&lower](std::string_view name) { return lower.find(name) != std::string::npos; });
}

std::optional<std::string> glRendererOf(GdkDisplay* display) {
  GError* error = nullptr;
  GdkGLContext* context = gdk_display_create_gl_context(display, &error);
  std::optional<std::string> renderer;
  if (context && gdk_gl_context_realize(context, &error)) {
    gdk_gl_context_make_current(context);
    // Copied while the context is current, since GL owns the text; a null answer leaves the result
    // empty.
    if (const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) renderer = name;
    gdk_gl_context_clear_current();
  }
  if (error) g_debug("No OpenGL on this display: %s", error->message);
  g_clear_error(&error);
  g_clear_object(&context);
  return renderer;
}

DisplayRendering adaptToDisplay(GdkDisplay* display, WebKitWebViewFactory& webViews) {
  const auto renderer = glRendererOf(display);
  if (!renderer) return DisplayRendering::withoutGl;
  if (!isSoftwareGlRenderer(*renderer)) return DisplayRendering::hardware;

  // An empty GSK_RENDERER counts as unset.
  const char* chosen = g_getenv("GSK_RENDERER");
  if (!chosen || !*chosen) {
    // GSK takes a renderer named on the display before the environment, as GTK's inspector names
    // its own; setting GSK_RENDERER here instead would race the threads already reading it.
    g_object_set_data_full(G_OBJECT(display), "gsk-renderer", g_strdup("cairo"), g_free);
  }
  // Applies even when GSK_RENDERER names a renderer, which governs GTK's drawing only.
  webViews.setAcceleratedCompositing(false);
  g_info("OpenGL is drawn in software here (%s): drawing without it", renderer->c_str());
  return DisplayRendering::software;
}

}  // namespace tessaline

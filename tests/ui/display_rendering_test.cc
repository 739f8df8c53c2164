// Drawing fitted to the display: where OpenGL runs on the CPU, the window draws with cairo and
// pages without compositing, unless the user named a GTK renderer.

#include "child_test.h"
#include "display_rendering.h"
#include "fixture_server.h"
#include "main_loop.h"
#include "webkit_web_view.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/widget.h>
#include <webkit/webkit.h>

#include <string>

namespace tessaline {
namespace {

using namespace std::chrono_literals;

struct RendererName {
  const char* renderer;
  bool software;
};

class RendererNames : public ::testing::TestWithParam<RendererName> {};

TEST_P(RendererNames, SoftwareOnesAreToldFromGpus) {
  EXPECT_EQ(isSoftwareGlRenderer(GetParam().renderer), GetParam().software) << GetParam().renderer;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RendererNames,
    ::testing::Values(RendererName{"llvmpipe (LLVM 15.0.6, 256 bits)", true}, RendererName{"LLVMPIPE", true},
                      RendererName{"softpipe", true}, RendererName{"Software Rasterizer", true},
                      RendererName{"Mesa DRI swrast", true},
                      RendererName{"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", true},
                      RendererName{"Google SwiftShader", true},
                      RendererName{"D3D12 (Microsoft Basic Render Driver)", true},
                      // Mesa names the LLVM of hardware drivers too; only llvmpipe is software.
                      RendererName{"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
                      RendererName{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
                      RendererName{"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
                      RendererName{"D3D12 (NVIDIA GeForce RTX 3060)", false},
                      RendererName{"virgl (AMD Radeon RX 6600)", false}, RendererName{"", false}));

// Shows a window with a web view from `webViews` loading `url`; answers once the page has loaded.
struct ShownPage {
  GtkWidget* window;
  WebKitWebView* view;
  std::unique_ptr<WebView> page;
};

ShownPage showPage(WebKitWebViewFactory& webViews, const std::string& url, bool& loaded) {
  WebViewEvents events;
  events.loadFinished = [&loaded](std::optional<std::string>) { loaded = true; };
  auto page = webViews.create(url, std::move(events));
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 600);
  gtk_window_set_child(GTK_WINDOW(window), page->widget().gobj());
  gtk_window_present(GTK_WINDOW(window));
  return {window, WEBKIT_WEB_VIEW(page->widget().gobj()), std::move(page)};
}

// Skips unless this display's OpenGL is drawn on the CPU, as it is under Xvfb.
#define REQUIRE_SOFTWARE_GL()                                                              \
  do {                                                                                     \
    const auto renderer = glRendererOf(gdk_display_get_default());                         \
    if (!renderer) GTEST_SKIP() << "no OpenGL on this display";                            \
    if (!isSoftwareGlRenderer(*renderer)) GTEST_SKIP() << "OpenGL on a GPU: " << *renderer; \
  } while (false)

TEST(SoftwareGl, WindowDrawsWithCairoAndPagesWithoutCompositing) {
  test::initGtk();
  REQUIRE_SOFTWARE_GL();
  test::FixtureServer server;
  WebKitWebViewFactory webViews(WebKitStorage::forApplication("org.tessaline.RenderingTest"));

  EXPECT_EQ(adaptToDisplay(gdk_display_get_default(), webViews), DisplayRendering::software);

  bool loaded = false;
  auto shown = showPage(webViews, server.url("/app-home/"), loaded);
  ASSERT_TRUE(test::runUntil([&] { return loaded && gtk_widget_get_mapped(shown.window); }, 30s));
  EXPECT_TRUE(GSK_IS_CAIRO_RENDERER(gtk_native_get_renderer(GTK_NATIVE(shown.window))))
      << G_OBJECT_TYPE_NAME(gtk_native_get_renderer(GTK_NATIVE(shown.window)));
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(shown.view)),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  EXPECT_GE(server.beacons("/app-home/"), 1u);

  shown.page.reset();
  gtk_window_destroy(GTK_WINDOW(shown.window));
}

// The child's half of the test below: GSK_RENDERER is set in its environment.
TEST(SoftwareGl, DISABLED_NamedRenderer) {
  test::initGtk();
  WebKitWebViewFactory webViews(WebKitStorage::forApplication("org.tessaline.RenderingTest"));
  ASSERT_EQ(adaptToDisplay(gdk_display_get_default(), webViews), DisplayRendering::software);
  bool loaded = false;
  auto shown = showPage(webViews, g_getenv("TESSALINE_TEST_URL"), loaded);
  ASSERT_TRUE(test::runUntil([&] { return loaded && gtk_widget_get_mapped(shown.window); }, 30s));
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(shown.window));
  EXPECT_FALSE(GSK_IS_CAIRO_RENDERER(renderer)) << G_OBJECT_TYPE_NAME(renderer);
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(shown.view)),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  shown.page.reset();
  gtk_window_destroy(GTK_WINDOW(shown.window));
}

TEST(SoftwareGl, RendererTheUserNamedIsKept) {
  test::initGtk();
  REQUIRE_SOFTWARE_GL();
  test::FixtureServer server;
  EXPECT_TRUE(test::runTestInChild("SoftwareGl.DISABLED_NamedRenderer",
                                   {{"GSK_RENDERER", "gl"}, {"TESSALINE_TEST_URL", server.url("/app-home/")}}));
}

}  // namespace
}  // namespace tessaline

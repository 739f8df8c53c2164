// Drawing fitted to the display: where OpenGL runs on the CPU, the window draws with cairo and
// pages without compositing, unless the user named a GTK renderer; on an X server without a GPU
// that is decided before GTK starts, and GTK starts without OpenGL.

#include "child_test.h"
#include "display_rendering.h"
#include "fixture_server.h"
#include "log_capture.h"
#include "main_loop.h"
#include "process_tree.h"
#include "webkit_web_view_factory.h"

#include <gtest/gtest.h>
#include <glib/gstdio.h>
#include <unistd.h>
#include <gtk/gtk.h>
#include <gtkmm/widget.h>
#include <webkit/webkit.h>

#include <set>
#include <string>
#include <map>
#include <vector>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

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
  // The page reports once its load has ended; the report may come a moment after.
  EXPECT_TRUE(server.waitForBeacon("/app-home/"));

  shown.page.reset();
  gtk_window_destroy(GTK_WINDOW(shown.window));
}

// The child's half of the test below: GSK_RENDERER is set in its environment.
TEST(SoftwareGl, DISABLED_NamedRenderer) {
  const DrawingPlan plan = planDrawing(lookAtDisplay(), UserDrawingSettings::fromEnvironment());
  EXPECT_FALSE(plan.gdkGlOff) << "the renderer the user named may need OpenGL";
  startGtk(plan);
  test::initGtk();
  WebKitWebViewFactory webViews(WebKitStorage::forApplication("org.tessaline.RenderingTest"));
  ASSERT_EQ(adaptToDisplay(gdk_display_get_default(), webViews, plan), DisplayRendering::software);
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

// --- Decided before GTK starts ---------------------------------------------------------------

struct DrawingCase {
  const char* name;
  std::set<std::string> extensions;  // the X server's
  UserDrawingSettings user;
  GpuOnDisplay gpu;
  bool gdkGlOff;
  bool askGlRenderer;
  // What adaptToDisplay then sets where no GL question is asked.
  bool windowWithCairo;
  bool pagesWithoutCompositing;
};

class DrawingChoices : public ::testing::TestWithParam<DrawingCase> {};

TEST_P(DrawingChoices, ExtensionsAndTheUsersSettingsDecide) {
  const DrawingCase& c = GetParam();
  const GpuOnDisplay gpu =
      gpuFromX11Extensions([&c](const char* name) { return c.extensions.count(name) > 0; });
  EXPECT_EQ(gpu, c.gpu);
  const DrawingPlan plan = planDrawing(gpu, c.user);
  EXPECT_EQ(plan.gdkGlOff, c.gdkGlOff);
  EXPECT_EQ(plan.askGlRenderer, c.askGlRenderer);
  if (plan.askGlRenderer) return;  // the answer is GL's, on the machine the test runs on

  test::initGtk();
  GdkDisplay* display = gdk_display_get_default();
  g_object_set_data(G_OBJECT(display), "gsk-renderer", nullptr);
  WebKitWebViewFactory webViews(WebKitStorage::forApplication("org.tessaline.RenderingTest"));
  webViews.holdLoads();  // the page itself is not needed, only the settings it would get
  EXPECT_EQ(adaptToDisplay(display, webViews, plan), DisplayRendering::software);
  const auto* named = static_cast<const char*>(g_object_get_data(G_OBJECT(display), "gsk-renderer"));
  EXPECT_EQ(named != nullptr && std::string(named) == "cairo", c.windowWithCairo);
  auto page = webViews.create("about:blank", {});
  auto* view = WEBKIT_WEB_VIEW(page->widget().gobj());
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view)) ==
                WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
            c.pagesWithoutCompositing);
  g_object_set_data(G_OBJECT(display), "gsk-renderer", nullptr);
}

const std::set<std::string> kXvfb{"GLX", "RENDER", "XInputExtension", "DAMAGE", "Composite"};
const std::set<std::string> kMesaGpu{"GLX", "RENDER", "DRI2", "DRI3", "Present"};
constexpr UserDrawingSettings kNothingSet{};
constexpr UserDrawingSettings kRenderer{true, false, false};
constexpr UserDrawingSettings kGdkFlags{false, true, false};
constexpr UserDrawingSettings kWebKit{false, false, true};
constexpr UserDrawingSettings kAllSet{true, true, true};
constexpr GpuOnDisplay kNone = GpuOnDisplay::absent;
constexpr GpuOnDisplay kGpu = GpuOnDisplay::present;

INSTANTIATE_TEST_SUITE_P(
    Table, DrawingChoices,
    ::testing::Values(
        DrawingCase{"NoGpu", kXvfb, kNothingSet, kNone, true, false, true, true},
        DrawingCase{"NoGpuRendererNamed", kXvfb, kRenderer, kNone, false, false, false, true},
        DrawingCase{"NoGpuGdkFlagsSet", kXvfb, kGdkFlags, kNone, false, false, true, true},
        DrawingCase{"NoGpuWebKitSwitchSet", kXvfb, kWebKit, kNone, false, false, true, false},
        DrawingCase{"NoGpuEverythingSet", kXvfb, kAllSet, kNone, false, false, false, false},
        DrawingCase{"NoExtensionsAtAll", {}, kNothingSet, kNone, true, false, true, true},
        DrawingCase{"MesaGpu", kMesaGpu, kNothingSet, kGpu, false, true, false, false},
        DrawingCase{"OnlyDri2", {"GLX", "DRI2"}, kNothingSet, kGpu, false, true, false, false},
        DrawingCase{"NvidiaDriver", {"GLX", "NV-GLX"}, kNothingSet, kGpu, false, true, false, false},
        DrawingCase{"GpuRendererNamed", kMesaGpu, kRenderer, kGpu, false, true, false, false}),
    [](const ::testing::TestParamInfo<DrawingCase>& info) { return std::string(info.param.name); });

// Each of these, set by the user, leaves drawing to GTK, WebKit and the user.
TEST(DrawingPlans, EachOfWebKitsDrawingSwitchesIsTheUsers) {
  for (const char* name : {"WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_FORCE_COMPOSITING_MODE",
                           "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_FORCE_DMABUF_RENDERER",
                           "WEBKIT_DMABUF_RENDERER_FORCE_SHM"}) {
    const char* before = g_getenv(name);
    const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
    g_setenv(name, "1", TRUE);
    const UserDrawingSettings user = UserDrawingSettings::fromEnvironment();
    EXPECT_TRUE(user.webkitDrawing) << name;
    EXPECT_FALSE(planDrawing(GpuOnDisplay::absent, user).gdkGlOff) << name;
    g_setenv(name, "", TRUE);
    EXPECT_FALSE(UserDrawingSettings::fromEnvironment().webkitDrawing) << name << " set but empty";
    if (kept) {
      g_setenv(name, kept->c_str(), TRUE);
    } else {
      g_unsetenv(name);
    }
  }
}

// GDK's flags are the user's whichever variable carries them.
TEST(DrawingPlans, EachOfGdksVariablesIsTheUsers) {
  for (const char* name : {"GDK_DEBUG", "GDK_DISABLE"}) {
    const char* before = g_getenv(name);
    const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
    g_setenv(name, "gl", TRUE);
    EXPECT_TRUE(UserDrawingSettings::fromEnvironment().gdkFlags) << name;
    g_unsetenv(name);
    EXPECT_FALSE(UserDrawingSettings::fromEnvironment().gdkFlags) << name;
    if (kept) g_setenv(name, kept->c_str(), TRUE);
  }
}

TEST(DrawingPlans, GdkIsToldToLeaveOpenGlOffInTheWordsOfItsVersion) {
  struct Case {
    unsigned major, minor;
    std::string name, value;
  };
  for (const Case& c : {Case{4, 8, "GDK_DEBUG", "gl-disable"}, Case{4, 14, "GDK_DEBUG", "gl-disable"},
                        Case{4, 15, "GDK_DEBUG", "gl-disable"}, Case{4, 16, "GDK_DISABLE", "gl"},
                        Case{4, 18, "GDK_DISABLE", "gl"}, Case{5, 0, "GDK_DISABLE", "gl"}}) {
    const GdkGlSwitch glOff = gdkGlSwitch(c.major, c.minor);
    EXPECT_EQ(glOff.name, c.name) << c.major << "." << c.minor;
    EXPECT_EQ(glOff.value, c.value) << c.major << "." << c.minor;
  }
}

TEST(DrawingPlans, UnknownDisplaysAskGlAsBefore) {
  for (const auto& user : {kNothingSet, kRenderer, kGdkFlags, kWebKit}) {
    const DrawingPlan plan = planDrawing(GpuOnDisplay::unknown, user);
    EXPECT_FALSE(plan.gdkGlOff);
    EXPECT_TRUE(plan.askGlRenderer);
  }
}

struct BackendCase {
  const char* name;
  std::map<std::string, std::string> env;
  bool waylandSocket;
  GtkBackend backend;
};

class BackendChoices : public ::testing::TestWithParam<BackendCase> {};

TEST_P(BackendChoices, TheDisplayGtkWillOpenIsTheOneLookedAt) {
  const BackendCase& c = GetParam();
  auto lookup = [&c](const char* name) -> const char* {
    auto found = c.env.find(name);
    return found == c.env.end() ? nullptr : found->second.c_str();
  };
  EXPECT_EQ(gtkBackend(lookup, c.waylandSocket), c.backend);
  EXPECT_EQ(gtkWillUseX11(lookup, c.waylandSocket), c.backend == GtkBackend::x11);
}

constexpr GtkBackend kX11 = GtkBackend::x11;
constexpr GtkBackend kWayland = GtkBackend::wayland;
constexpr GtkBackend kNoBackend = GtkBackend::none;

INSTANTIATE_TEST_SUITE_P(
    Table, BackendChoices,
    ::testing::Values(
        BackendCase{"X11Only", {{"DISPLAY", ":0"}}, false, kX11},
        BackendCase{"NoDisplay", {}, false, kNoBackend},
        BackendCase{"EmptyDisplay", {{"DISPLAY", ""}}, false, kNoBackend},
        // GDK tries Wayland first: a Wayland session's Xwayland is not what GTK draws on.
        BackendCase{"WaylandSession", {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false, kWayland},
        BackendCase{"WaylandWithoutXwayland", {{"WAYLAND_DISPLAY", "wayland-1"}}, false, kWayland},
        BackendCase{"DefaultWaylandSocket", {{"DISPLAY", ":0"}}, true, kWayland},
        BackendCase{"X11Asked", {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "w"}, {"GDK_BACKEND", "x11"}}, true, kX11},
        BackendCase{"X11First", {{"DISPLAY", ":0"}, {"GDK_BACKEND", "x11,wayland"}}, true, kX11},
        BackendCase{"WaylandAskedWithoutOne", {{"DISPLAY", ":0"}, {"GDK_BACKEND", "wayland"}}, false, kNoBackend},
        BackendCase{"WaylandAsked", {{"DISPLAY", ":0"}, {"GDK_BACKEND", "wayland"}, {"WAYLAND_DISPLAY", "w"}}, false,
                    kWayland},
        BackendCase{"AnotherBackendAsked", {{"DISPLAY", ":0"}, {"GDK_BACKEND", "broadway"}}, false, kNoBackend},
        BackendCase{"AnyBackend", {{"DISPLAY", ":0"}, {"GDK_BACKEND", "*"}}, false, kX11},
        BackendCase{"AnyUnderWayland", {{"DISPLAY", ":0"}, {"GDK_BACKEND", "*"}, {"WAYLAND_DISPLAY", "w"}}, false,
                    kWayland}),
    [](const ::testing::TestParamInfo<BackendCase>& info) { return std::string(info.param.name); });

// From what the display shows to whether a GPU draws, on each kind of display.
struct GpuCase {
  const char* name;
  GtkBackend backend;
  std::set<std::string> extensions;  // an X server's
  std::vector<std::string> devDri;   // what /dev/dri holds beside a Wayland compositor
  std::optional<std::string> renderer;
  GpuOnDisplay gpu;
  bool rendererAsked;
  bool gpuDraws;
};

class GpuDecisions : public ::testing::TestWithParam<GpuCase> {};

TEST_P(GpuDecisions, TheDisplayAndThenTheRendererDecide) {
  const GpuCase& c = GetParam();
  const GpuOnDisplay gpu =
      c.backend == GtkBackend::x11
          ? gpuFromX11Extensions([&c](const char* name) { return c.extensions.count(name) > 0; })
          : gpuFromRenderNodes(c.devDri);
  EXPECT_EQ(gpu, c.gpu);
  bool asked = false;
  EXPECT_EQ(gpuDrawsGl(gpu,
                       [&] {
                         asked = true;
                         return c.renderer;
                       }),
            c.gpuDraws);
  // Asking starts OpenGL, which is what a display without a GPU must not pay for.
  EXPECT_EQ(asked, c.rendererAsked);
  EXPECT_EQ(planDrawing(gpu, kNothingSet).gdkGlOff, !c.rendererAsked);
}

const std::vector<std::string> kRenderNode{"by-path", "card0", "renderD128"};

INSTANTIATE_TEST_SUITE_P(
    Table, GpuDecisions,
    ::testing::Values(
        GpuCase{"Xvfb", GtkBackend::x11, kXvfb, {}, "llvmpipe (LLVM 15.0.6, 256 bits)", kNone, false, false},
        GpuCase{"X11Gpu", GtkBackend::x11, kMesaGpu, {}, "AMD Radeon RX 6600 (radeonsi, navi23)", kGpu, true, true},
        GpuCase{"X11GpuDrawnInSoftware", GtkBackend::x11, kMesaGpu, {}, "llvmpipe (LLVM 19.1.7, 256 bits)", kGpu,
                true, false},
        GpuCase{"X11GpuWithoutOpenGl", GtkBackend::x11, kMesaGpu, {}, std::nullopt, kGpu, true, false},
        GpuCase{"WaylandNoDevDri", GtkBackend::wayland, {}, {}, "llvmpipe (LLVM 19.1.7, 256 bits)", kNone, false,
                false},
        // A display controller alone (card0), as on a machine whose GPU has no 3D engine.
        GpuCase{"WaylandCardWithoutRenderNode", GtkBackend::wayland, {}, {"by-path", "card0"}, "llvmpipe", kNone,
                false, false},
        GpuCase{"WaylandGpu", GtkBackend::wayland, {}, kRenderNode, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", kGpu,
                true, true},
        GpuCase{"WaylandRenderNodeDrawnInSoftware", GtkBackend::wayland, {}, kRenderNode,
                "llvmpipe (LLVM 19.1.7, 256 bits)", kGpu, true, false},
        GpuCase{"WaylandZinkOnSoftware", GtkBackend::wayland, {}, kRenderNode, "zink Vulkan 1.3(llvmpipe (LLVM 19))",
                kGpu, true, false}),
    [](const ::testing::TestParamInfo<GpuCase>& info) { return std::string(info.param.name); });

// The names found where the render nodes live; nothing where there is no such folder.
TEST(DisplayCheck, RenderNodesAreReadFromTheFolder) {
  gchar* scratch = g_dir_make_tmp("dev-dri-XXXXXX", nullptr);
  const std::string folder(scratch);
  g_free(scratch);
  EXPECT_EQ(gpuFromRenderNodes(namesIn(folder)), GpuOnDisplay::absent) << "an empty folder";
  const std::string card = folder + "/card0";
  const std::string node = folder + "/renderD128";
  g_file_set_contents(card.c_str(), "", 0, nullptr);
  EXPECT_EQ(gpuFromRenderNodes(namesIn(folder)), GpuOnDisplay::absent) << "a card alone";
  g_file_set_contents(node.c_str(), "", 0, nullptr);
  EXPECT_EQ(gpuFromRenderNodes(namesIn(folder)), GpuOnDisplay::present);
  EXPECT_TRUE(namesIn(folder + "/none").empty());
  g_unlink(card.c_str());
  g_unlink(node.c_str());
  g_rmdir(folder.c_str());
}

// What this machine's display gives: on Wayland the answer is /dev/dri's, and a GPU that draws
// comes with a render node.
TEST(DisplayCheck, WaylandIsLookedAtThroughItsRenderNodes) {
  test::initGtk();
  if (std::string(G_OBJECT_TYPE_NAME(gdk_display_get_default())) != "GdkWaylandDisplay") {
    GTEST_SKIP() << "not Wayland";
  }
  const GpuOnDisplay expected = gpuFromRenderNodes(namesIn("/dev/dri"));
  EXPECT_EQ(lookAtDisplay(), expected);
  if (expected == GpuOnDisplay::absent) {
    EXPECT_FALSE(planDrawing(lookAtDisplay(), kNothingSet).askGlRenderer);
  }
}

TEST(DisplayCheck, XvfbHasNoGpu) {
  test::initGtk();
  if (std::string(G_OBJECT_TYPE_NAME(gdk_display_get_default())) != "GdkX11Display") {
    GTEST_SKIP() << "the X server's extensions are read on X11 only";
  }
  REQUIRE_SOFTWARE_GL();
  EXPECT_EQ(lookAtDisplay(), GpuOnDisplay::absent);
}

// The environment of a process, as /proc shows it; empty when it cannot be read.
std::optional<std::set<std::string>> environmentOf(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ");
  if (!file) return std::nullopt;
  std::set<std::string> names;
  std::string entry;
  while (std::getline(file, entry, '\0')) names.insert(entry.substr(0, entry.find('=')));
  if (names.empty()) return std::nullopt;
  return names;
}

// Whether this process has loaded an OpenGL driver (not only GLVND's dispatch libraries, which
// WebKit and GTK link): loading one is the costly part of starting OpenGL.
bool openGlDriverLoaded() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    for (const char* driver : {"libEGL_mesa", "libEGL_nvidia", "libGLX_mesa", "libGLX_nvidia", "_dri.so", "libgallium"}) {
      if (line.find(driver) != std::string::npos) return true;
    }
  }
  return false;
}


// What this process writes on stderr while `run` runs (and still shows it afterwards).
std::string stderrDuring(const std::function<void()>& run) {
  char path[] = "/tmp/tessaline-stderr-XXXXXX";
  const int file = g_mkstemp(path);
  if (file < 0) {
    run();
    return {};
  }
  unlink(path);
  fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  run();
  fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::string text;
  lseek(file, 0, SEEK_SET);
  char buffer[4096];
  for (ssize_t n; (n = read(file, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(file);
  std::fputs(text.c_str(), stderr);
  return text;
}

// What GDK is told at start on the GTK this test runs with.
GdkGlSwitch gdkGlSwitchHere() { return gdkGlSwitch(gtk_get_major_version(), gtk_get_minor_version()); }

// The child's half of the tests below: the program's start on this display, with or without
// GDK flags of the user's (in GDK_DEBUG or GDK_DISABLE, named by TESSALINE_TEST_USERS_GDK).
TEST(NoGpuChild, DISABLED_StartsWithoutGl) {
  const char* usersVariable = g_getenv("TESSALINE_TEST_USERS_GDK");
  const std::optional<std::string> usersName =
      usersVariable && *usersVariable ? std::optional<std::string>(usersVariable) : std::nullopt;
  const char* usersFlags = usersName ? g_getenv(usersName->c_str()) : nullptr;
  const std::optional<std::string> users = usersFlags ? std::optional<std::string>(usersFlags) : std::nullopt;
  ASSERT_EQ(usersName.has_value(), users.has_value());
  const DrawingPlan plan = planDrawing(lookAtDisplay(), UserDrawingSettings::fromEnvironment());
  ASSERT_EQ(plan.gpu, GpuOnDisplay::absent);
  EXPECT_EQ(plan.gdkGlOff, !users);
  test::LogCapture startLog;
  // GDK tells of a flag it does not know on stderr, past GLib's logging.
  const std::string startErrors = stderrDuring([&plan] {
    startGtk(plan);
    test::initGtk();
  });
  EXPECT_EQ(startErrors.find("Unrecognized"), std::string::npos) << startErrors;
  WebKitWebViewFactory webViews(WebKitStorage::forApplication("org.tessaline.RenderingTest"));
  // Nothing has started OpenGL before the first page is asked for; with the user's flags GTK and
  // WebKit choose as they always did.
  EXPECT_EQ(openGlDriverLoaded(), users.has_value());
  if (!users) {
    // WebKit finds GDK without OpenGL, as it should; the program's choice is not a warning.
    for (const auto& line : startLog.lines) {
      EXPECT_FALSE(line.level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)) << line.message;
    }
  }

  // What the program set for GTK's start is gone again; the user's own setting is untouched.
  for (const char* name : {"GDK_DEBUG", "GDK_DISABLE"}) {
    const char* after = g_getenv(name);
    EXPECT_EQ(after ? std::optional<std::string>(after) : std::nullopt, usersName == name ? users : std::nullopt)
        << name;
  }
  EXPECT_EQ(g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);
  gchar* out = nullptr;
  const gchar* argv[] = {"env", nullptr};
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                           &out, nullptr, nullptr, nullptr));
  std::istringstream printed(out);
  g_free(out);
  std::set<std::string> later;
  for (std::string line; std::getline(printed, line);) later.insert(line.substr(0, line.find('=')));
  for (const char* name : {"GDK_DEBUG", "GDK_DISABLE"}) {
    EXPECT_EQ(later.count(name), usersName == name ? 1u : 0u) << name << " in a program started later";
  }
  EXPECT_EQ(later.count("WEBKIT_DISABLE_DMABUF_RENDERER"), 0u) << "a program started later";
  // GDK's OpenGL stays off in this process: no context can be made.
  if (!users) {
    EXPECT_EQ(glRendererOf(gdk_display_get_default()), std::nullopt);
  }

  test::FixtureServer server;
  test::LogCapture log;
  EXPECT_EQ(adaptToDisplay(gdk_display_get_default(), webViews, plan), DisplayRendering::software);
  std::vector<std::string> said;
  for (const auto& line : log.lines) {
    if (line.level == G_LOG_LEVEL_DEBUG && line.domain == "Tessaline") said.push_back(line.message);
  }
  ASSERT_EQ(said.size(), 1u) << "one debug line says what the program chose";
  const GdkGlSwitch glOff = gdkGlSwitchHere();
  EXPECT_EQ(said[0].find(std::string(glOff.name) + "=" + glOff.value) != std::string::npos, !users) << said[0];
  EXPECT_EQ(said[0].find("WEBKIT_DISABLE_DMABUF_RENDERER=1") != std::string::npos, !users) << said[0];

  bool loaded = false;
  auto shown = showPage(webViews, server.url("/app-home/"), loaded);
  ASSERT_TRUE(test::runUntil([&] { return loaded && gtk_widget_get_mapped(shown.window); }, 30s));
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(shown.window));
  EXPECT_TRUE(GSK_IS_CAIRO_RENDERER(renderer)) << G_OBJECT_TYPE_NAME(renderer);
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(shown.view)),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // WebKit's processes get the environment the program had when it started them.
  for (pid_t pid : test::processesBelowUs("WebKit")) {
    if (auto names = environmentOf(pid)) {
      for (const char* name : {"GDK_DEBUG", "GDK_DISABLE"}) {
        EXPECT_EQ(names->count(name), usersName == name ? 1u : 0u) << name << " in process " << pid;
      }
      EXPECT_EQ(names->count("WEBKIT_DISABLE_DMABUF_RENDERER"), 0u) << "process " << pid;
    }
  }
  shown.page.reset();
  gtk_window_destroy(GTK_WINDOW(shown.window));
}

// The user's GDK flags, as a variable and its value; none for a user who set neither.
struct UsersGdkFlags {
  const char* name;
  std::optional<std::string> variable;
  std::optional<std::string> value;
};

class NoGpu : public ::testing::TestWithParam<UsersGdkFlags> {};

TEST_P(NoGpu, GtkStartsWithoutOpenGlUnlessTheUserSaidOtherwise) {
  test::initGtk();
  if (lookAtDisplay() != GpuOnDisplay::absent) GTEST_SKIP() << "a GPU draws for this display, or it cannot be told";
  const UsersGdkFlags& users = GetParam();
  std::map<std::string, std::optional<std::string>> env{{"GDK_DEBUG", std::nullopt},
                                                        {"GDK_DISABLE", std::nullopt},
                                                        {"TESSALINE_TEST_USERS_GDK", users.variable},
                                                        {"GSK_RENDERER", std::nullopt},
                                                        {"WEBKIT_DISABLE_COMPOSITING_MODE", std::nullopt},
                                                        {"WEBKIT_FORCE_COMPOSITING_MODE", std::nullopt},
                                                        {"WEBKIT_DISABLE_DMABUF_RENDERER", std::nullopt},
                                                        {"WEBKIT_FORCE_DMABUF_RENDERER", std::nullopt},
                                                        {"WEBKIT_DMABUF_RENDERER_FORCE_SHM", std::nullopt},
                                                        {"G_MESSAGES_DEBUG", "Tessaline"}};
  if (users.variable) env[*users.variable] = users.value;
  EXPECT_TRUE(test::runTestInChild("NoGpuChild.DISABLED_StartsWithoutGl", env));
}

INSTANTIATE_TEST_SUITE_P(UsersGdkFlags, NoGpu,
                         ::testing::Values(UsersGdkFlags{"Unset", std::nullopt, std::nullopt},
                                           UsersGdkFlags{"DebugSet", "GDK_DEBUG", "misc"},
                                           UsersGdkFlags{"DisableSet", "GDK_DISABLE", "vulkan"}),
                         [](const ::testing::TestParamInfo<UsersGdkFlags>& info) { return std::string(info.param.name); });

// The child's half of the test below: the program's own start, as its main does it, then a page
// in a window.
TEST(NoRenderNodeChild, DISABLED_ShowsAPageWithoutOpenGl) {
  const DrawingPlan plan = planDrawing(lookAtDisplay(), UserDrawingSettings::fromEnvironment());
  startGtk(plan);
  test::initGtk();
  WebKitWebViewFactory webViews(WebKitStorage::forApplication("org.tessaline.RenderingTest"));
  adaptToDisplay(gdk_display_get_default(), webViews, plan);
  test::FixtureServer server;
  bool loaded = false;
  auto shown = showPage(webViews, server.url("/app-home/"), loaded);
  ASSERT_TRUE(test::runUntil([&] { return loaded && gtk_widget_get_mapped(shown.window); }, 30s));
  // Drawn at least once, where a renderer that wanted OpenGL would have started it.
  test::runUntil([] { return false; }, 500ms);
  // GTK draws without OpenGL and never makes a context. WebKit itself still opens Mesa's EGL in
  // this process once it shows a page, on either display and whatever GTK does, so the drivers
  // loaded by then are not the program's choice to judge here.
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(shown.window));
  EXPECT_TRUE(GSK_IS_CAIRO_RENDERER(renderer)) << G_OBJECT_TYPE_NAME(renderer);
  EXPECT_EQ(glRendererOf(gdk_display_get_default()), std::nullopt);
  shown.page.reset();
  gtk_window_destroy(GTK_WINDOW(shown.window));
}

// Without a render node no GPU can draw, whatever display the window is on: the window's process
// starts no OpenGL (llvmpipe would cost its start time and memory for nothing), on an X server as on
// a Wayland compositor, where the X server's extensions cannot be asked.
TEST(NoRenderNode, NoOpenGlStartsInTheWindowsProcessOnEitherDisplay) {
  std::error_code none;
  for (const auto& node : std::filesystem::directory_iterator("/dev/dri", none)) {
    if (node.path().filename().string().rfind("renderD", 0) == 0) GTEST_SKIP() << "a render node: " << node.path();
  }
  EXPECT_TRUE(test::runTestInChild("NoRenderNodeChild.DISABLED_ShowsAPageWithoutOpenGl",
                                   {{"GDK_DEBUG", std::nullopt},
                                    {"GDK_DISABLE", std::nullopt},
                                    {"GSK_RENDERER", std::nullopt},
                                    {"LIBGL_ALWAYS_SOFTWARE", std::nullopt},
                                    {"WEBKIT_DISABLE_COMPOSITING_MODE", std::nullopt},
                                    {"WEBKIT_FORCE_COMPOSITING_MODE", std::nullopt},
                                    {"WEBKIT_DISABLE_DMABUF_RENDERER", std::nullopt},
                                    {"WEBKIT_FORCE_DMABUF_RENDERER", std::nullopt}}));
}

// --- The window before the page ------------------------------------------------------------------

TEST(FirstFrame, ThenRunsOnceTheWindowIsOnScreen) {
  test::initGtk();
  GtkWidget* window = gtk_window_new();
  gtk_window_set_child(GTK_WINDOW(window), gtk_label_new("barre"));
  int calls = 0;
  bool mappedThen = false;
  afterFirstFrame(window, [&] {
    ++calls;
    mappedThen = gtk_widget_get_mapped(window);
  }, 60000);
  gtk_window_present(GTK_WINDOW(window));
  ASSERT_TRUE(test::runUntil([&] { return calls > 0; }, 30s));
  EXPECT_TRUE(mappedThen);
  gtk_widget_queue_draw(window);
  test::runUntil([] { return false; }, 200ms);  // later frames do not call again
  EXPECT_EQ(calls, 1);
  gtk_window_destroy(GTK_WINDOW(window));
}

TEST(FirstFrame, AWindowThatNeverDrawsOrGoesAwayStillLetsThePageStart) {
  test::initGtk();
  for (const bool destroy : {false, true}) {
    GtkWidget* window = gtk_window_new();
    g_object_ref_sink(window);
    int calls = 0;
    afterFirstFrame(window, [&calls] { ++calls; }, 50);
    if (destroy) {
      gtk_window_destroy(GTK_WINDOW(window));
      g_object_unref(window);
    }
    EXPECT_TRUE(test::runUntil([&calls] { return calls > 0; }, 30s)) << (destroy ? "destroyed" : "hidden");
    if (!destroy) {
      gtk_window_destroy(GTK_WINDOW(window));
      g_object_unref(window);
    }
  }
}

TEST(HeldLoads, PagesStartOnReleaseInOrderAndNotForViewsAlreadyGone) {
  test::initGtk();
  test::FixtureServer server;
  WebKitWebViewFactory webViews(WebKitStorage::forApplication("org.tessaline.RenderingTest"));
  webViews.holdLoads();
  std::vector<std::string> created;
  auto make = [&](const std::string& path, bool& loaded) {
    WebViewEvents events;
    events.created = [&created, path](std::weak_ptr<WebViewController>) { created.push_back(path); };
    events.loadFinished = [&loaded](std::optional<std::string>) { loaded = true; };
    return webViews.create(server.url(path), std::move(events));
  };
  bool goneLoaded = false, firstLoaded = false, secondLoaded = false;
  auto gone = make("/app-home/third.html", goneLoaded);
  auto first = make("/app-home/", firstLoaded);
  auto second = make("/app-home/second.html", secondLoaded);
  EXPECT_EQ(created,
            (std::vector<std::string>{"/app-home/third.html", "/app-home/", "/app-home/second.html"}))
      << "views report creation at once, held or not";
  auto* view = WEBKIT_WEB_VIEW(first->widget().gobj());
  EXPECT_EQ(webkit_web_view_get_uri(view), nullptr) << "nothing asked for while held";
  EXPECT_FALSE(webkit_web_view_is_loading(view));
  gone.reset();

  webViews.releaseLoads();
  ASSERT_TRUE(test::runUntil([&] { return firstLoaded && secondLoaded; }, 30s));
  EXPECT_TRUE(server.requestsFor("/app-home/third.html").empty())
      << "a view gone before the release loads nothing";
  // Released loads are not held again, and later views load at once.
  bool laterLoaded = false;
  auto later = make("/app-home/third.html", laterLoaded);
  EXPECT_TRUE(test::runUntil([&] { return laterLoaded; }, 30s));
}

}  // namespace
}  // namespace tessaline

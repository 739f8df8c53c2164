// Every icon the window shows is in the icon theme the desktop gives it, and draws: a name the
// theme lacks, or a file no image loader reads (the theme's SVG icons without the SVG loader),
// shows GTK's "image missing" picture instead.

#include "app_harness.h"
#include "download.h"
#include "log_capture.h"
#include "navigation_policy.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/window.h>

#include <set>
#include <string>
#include <vector>

namespace tessaline {
namespace {

constexpr int kSize = 16;

// The icon names of `widget` and everything in it, shown or not.
void collectIconNames(GtkWidget* widget, std::set<std::string>& names) {
  if (GTK_IS_IMAGE(widget) && gtk_image_get_storage_type(GTK_IMAGE(widget)) == GTK_IMAGE_ICON_NAME) {
    names.insert(gtk_image_get_icon_name(GTK_IMAGE(widget)));
  }
  if (GTK_IS_BUTTON(widget) && gtk_button_get_icon_name(GTK_BUTTON(widget))) {
    names.insert(gtk_button_get_icon_name(GTK_BUTTON(widget)));
  }
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
    collectIconNames(child, names);
  }
}

// The icon as drawn at kSize pixels, in premultiplied ARGB.
std::vector<unsigned char> drawn(GdkPaintable* icon) {
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(icon, snapshot, kSize, kSize);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  if (node) gsk_render_node_draw(node, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::vector<unsigned char> pixels(data, data + cairo_image_surface_get_stride(surface) * kSize);
  cairo_surface_destroy(surface);
  if (node) gsk_render_node_unref(node);
  return pixels;
}

bool blank(const std::vector<unsigned char>& pixels) {
  for (unsigned char byte : pixels) {
    if (byte != 0) return false;
  }
  return true;
}

TEST(IconTheme, EveryIconTheWindowShowsIsInTheThemeAndDraws) {
  auto factory = std::make_unique<test::FakeWebViewFactory>();
  test::FakeWebViewFactory* webViews = factory.get();
  test::AppHarness harness(std::move(factory), "https://site.example/app-home/");
  Gtk::Window& window = *harness.app->window();
  ASSERT_TRUE(test::runUntil([&] { return window.get_mapped(); }));

  // Some parts choose their icons as they show: a download's line while it runs and once it has
  // ended, the other-site strip for a secure page and for one that is not.
  std::set<std::string> names;
  auto look = [&] {
    test::drainEvents();
    collectIconNames(GTK_WIDGET(window.gobj()), names);
  };
  test::FakeWebView& page = *webViews->live.back();
  auto download = std::make_shared<Download>();
  download->setCancel([] {});
  download->setFileName("verger.pdf");
  page.events.downloads->add(download);
  look();
  download->finish("/nonexistent/verger.pdf", "verger.pdf");
  look();
  for (const char* url : {"https://autre-site.example/", "http://autre-site.example/"}) {
    page.events.addressChanged(PageAddress{std::string(url), originOf(url), schemeOf(url) == "https"});
    look();
  }
  ASSERT_FALSE(names.empty());

  GtkIconTheme* theme = gtk_icon_theme_get_for_display(gtk_widget_get_display(GTK_WIDGET(window.gobj())));
  GtkIconPaintable* none = gtk_icon_theme_lookup_icon(theme, "tessaline-no-such-icon", nullptr, kSize, 1,
                                                      GTK_TEXT_DIR_LTR, GtkIconLookupFlags(0));
  const std::vector<unsigned char> missing = drawn(GDK_PAINTABLE(none));
  g_object_unref(none);
  ASSERT_FALSE(blank(missing)) << "GTK's own picture for a missing icon";

  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(gtk_icon_theme_has_icon(theme, name.c_str())) << "not in the theme " << gtk_icon_theme_get_theme_name(theme);
    GtkIconPaintable* icon = gtk_icon_theme_lookup_icon(theme, name.c_str(), nullptr, kSize, 1, GTK_TEXT_DIR_LTR,
                                                        GtkIconLookupFlags(0));
    GFile* file = gtk_icon_paintable_get_file(icon);
    char* where = file ? g_file_get_path(file) : nullptr;
    test::LogCapture log;
    const std::vector<unsigned char> pixels = drawn(GDK_PAINTABLE(icon));
    EXPECT_TRUE(log.warnings("Gtk").empty()) << (where ? where : "") << ": " << log.warnings("Gtk")[0].message;
    EXPECT_FALSE(pixels == missing) << (where ? where : "") << " draws as a missing icon";
    EXPECT_FALSE(blank(pixels)) << (where ? where : "") << " draws nothing";
    g_free(where);
    if (file) g_object_unref(file);
    g_object_unref(icon);
  }
}

}  // namespace
}  // namespace tessaline

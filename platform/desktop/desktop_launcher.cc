/*
 * Finds the desktop's application for an address, starts it, and shows files in the file manager,
 * through GIO. openWithDesktop() and desktopApplicationFor() share one lookup, so the name given
 * comes from the same handler that a launch checks for. showInFolder() asks the file manager over
 * D-Bus first and falls back on openWithDesktop() with the parent folder. Launches and the D-Bus
 * call finish in callbacks, which free the data handed to them.
 */
#include "desktop_launcher.h"

#include "navigation_policy.h"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <memory>

namespace tessaline {

namespace {

struct Launch {
  std::string scheme;
  std::function<void()> failed;
};

// Takes ownership of the Launch made in openWithDesktop(), so it is freed on success and failure
// alike.
void launchFinished(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
    // Only the scheme: the rest of the address may be a person's mail address or number.
    g_message("The desktop could not open a %s: address: %s", launch->scheme.c_str(), error->message);
    g_error_free(error);
    if (launch->failed) launch->failed();
  }
}

// The caller owns the reference returned and must release it; null means that no handler was
// found.
GAppInfo* defaultHandler(const std::string& url, const std::string& scheme) {
  if (scheme == "file") {
    // A file goes to the application for its type, not to whatever handles the scheme.
    GFile* file = g_file_new_for_uri(url.c_str());
    GAppInfo* handler = g_file_query_default_handler(file, nullptr, nullptr);
    g_object_unref(file);
    return handler;
  }
  return g_app_info_get_default_for_uri_scheme(scheme.c_str());
}

}  // namespace

std::optional<std::string> desktopApplicationFor(const std::string& url) {
  const auto scheme = schemeOf(url);
  GAppInfo* handler = scheme ? defaultHandler(url, *scheme) : nullptr;
  if (!handler) return std::nullopt;
  const char* name = g_app_info_get_display_name(handler);
  // A handler whose display name is null or empty gives nothing too.
  std::optional<std::string> application = name && *name ? std::optional<std::string>(name) : std::nullopt;
  g_object_unref(handler);
  return application;
}

// True means only that a handler exists and the launch has begun. `failed` is for what goes wrong
// after that; it is not called when this returns false.
bool openWithDesktop(const std::string& url, std::function<void()> failed) {
  const auto scheme = schemeOf(url);
  if (!scheme) return false;
  GAppInfo* handler = defaultHandler(url, *scheme);
  if (!handler) {
    g_message("No application on this desktop opens %s: addresses", scheme->c_str());
    return false;
  }
  g_object_unref(handler);
  GdkDisplay* display = gdk_display_get_default();
  GAppLaunchContext* context = display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : nullptr;
  g_app_info_launch_default_for_uri_async(url.c_str(), context, nullptr, launchFinished,
                                          new Launch{*scheme, std::move(failed)});
  if (context) g_object_unref(context);
  return true;
}

void showInFolder(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  GFile* parent = g_file_get_parent(file);
  // Null for the root, which has no parent; then there is no folder to fall back on.
  gchar* folderUri = parent ? g_file_get_uri(parent) : nullptr;
  // The file manager's own interface selects the file; without one, its folder opens.
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus) {
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer folder) {
          // `folder` is the callback's own copy, since folderUri is freed before the answer comes.
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply) {
            g_variant_unref(reply);
          } else {
            g_error_free(error);
            if (folder) openWithDesktop(static_cast<char*>(folder));
          }
          g_free(folder);
        },
        g_strdup(folderUri));
    g_object_unref(bus);
  } else {
    g_variant_builder_clear(&items);
    if (folderUri) openWithDesktop(folderUri);
  }
  g_free(folderUri);
  if (parent) g_object_unref(parent);
  g_free(uri);
  g_object_unref(file);
}

}  // namespace tessaline

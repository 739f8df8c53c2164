#include "webkit_print.h"

#include "webkit_web_view_backend.h"

#include <gtk/gtkunixprint.h>
#include <webkit/webkit.h>

namespace tessaline {

namespace {

// WebKit lays the pages out itself, so the dialog offers these as its own settings.
constexpr auto kPageLayoutByWebKit = static_cast<GtkPrintCapabilities>(
    GTK_PRINT_CAPABILITY_NUMBER_UP | GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT | GTK_PRINT_CAPABILITY_PAGE_SET |
    GTK_PRINT_CAPABILITY_REVERSE | GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE |
    GTK_PRINT_CAPABILITY_SCALE);

// The dialog is answered or destroyed (with its window, say); whichever comes first.
void forget(GtkWidget* dialog, gpointer data) {
  auto* owner = WebKitWebViewBackend::of(static_cast<WebKitWebView*>(data));
  if (!owner || owner->printMemory().openDialog != GTK_WINDOW(dialog)) return;
  owner->printMemory().openDialog = nullptr;
}

void onResponse(GtkDialog* dialog, int response, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  forget(GTK_WIDGET(dialog), view);
  g_signal_handlers_disconnect_by_data(dialog, view);
  if (response == GTK_RESPONSE_OK) {
    GtkPrintUnixDialog* print = GTK_PRINT_UNIX_DIALOG(dialog);
    GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(print);
    GtkPageSetup* pageSetup = gtk_print_unix_dialog_get_page_setup(print);
    WebKitPrintOperation* operation = webkit_print_operation_new(view);
    webkit_print_operation_set_print_settings(operation, settings);
    if (pageSetup) webkit_print_operation_set_page_setup(operation, pageSetup);
    g_signal_connect(operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer) {
                       g_warning("Printing the page failed: %s", error ? error->message : "unknown error");
                     }),
                     nullptr);
    // WebKit holds the operation for as long as the job runs.
    webkit_print_operation_print(operation);
    g_object_unref(operation);
    if (auto* owner = WebKitWebViewBackend::of(view)) owner->printMemory().keep(settings, pageSetup);
    g_object_unref(settings);
  }
  gtk_window_destroy(GTK_WINDOW(dialog));
}

}  // namespace

void openPrintDialog(WebKitWebView* view) {
  auto* owner = WebKitWebViewBackend::of(view);
  if (!owner) return;
  PrintMemory& memory = owner->printMemory();
  if (memory.openDialog) {
    gtk_window_present(memory.openDialog);
    return;
  }
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
  GtkWindow* parent = root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
  GtkWidget* dialog = gtk_print_unix_dialog_new("Imprimer", parent);
  GtkPrintUnixDialog* print = GTK_PRINT_UNIX_DIALOG(dialog);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_print_unix_dialog_set_manual_capabilities(print, kPageLayoutByWebKit);
  gtk_print_unix_dialog_set_embed_page_setup(print, TRUE);
  // The dialog needs settings to start from; some print back ends fail without them.
  GtkPrintSettings* fresh = memory.settings ? nullptr : gtk_print_settings_new();
  gtk_print_unix_dialog_set_settings(print, memory.settings ? memory.settings : fresh);
  if (fresh) g_object_unref(fresh);
  if (memory.pageSetup) gtk_print_unix_dialog_set_page_setup(print, memory.pageSetup);
  // The owner closes the dialog when it lets go of the view, before any handler here could run.
  memory.openDialog = GTK_WINDOW(dialog);
  g_signal_connect(dialog, "response", G_CALLBACK(onResponse), view);
  g_signal_connect(dialog, "destroy", G_CALLBACK(forget), view);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace tessaline

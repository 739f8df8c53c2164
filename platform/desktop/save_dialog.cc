/*
 * Shows GTK's save dialog without blocking and hands the chosen path to a callback. A
 * heap-allocated Asking travels with the dialog as its callback data, and the callback that
 * receives the result passes it on through give() and then deletes it. GTK 4.10 and later use
 * GtkFileDialog, older versions GtkFileChooserNative; both branches treat the result alike.
 */
#include "save_dialog.h"

#include <gtk/gtk.h>

namespace tessaline {

namespace {

struct Asking {
  std::weak_ptr<void> alive;
  std::function<void(std::optional<std::string>)> answer;

  // Borrows `file`; the caller releases it. Null, or a file without a local path, becomes an empty
  // optional.
  void give(GFile* file) {
    std::optional<std::string> path;
    if (file) {
      if (gchar* local = g_file_get_path(file)) {
        path = local;
        g_free(local);
      }
    }
    // Checked when the dialog ends, not when it opens, since the asker may go away in between. An
    // empty weak_ptr counts as expired, so passing one means no answer is ever given.
    if (!alive.expired()) answer(std::move(path));
  }
};

}  // namespace

void askWhereToSave(GtkWidget* over, const std::string& folder, const std::string& suggestedName,
                    std::weak_ptr<void> alive, std::function<void(std::optional<std::string> path)> answer) {
  GtkRoot* root = over ? gtk_widget_get_root(over) : nullptr;
  // A null `over`, or a widget not placed in a window, leaves the dialog without a parent.
  GtkWindow* parent = root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
  GFile* start = g_file_new_for_path(folder.c_str());
  auto* asking = new Asking{std::move(alive), std::move(answer)};
#if GTK_CHECK_VERSION(4, 10, 0)
  GtkFileDialog* dialog = gtk_file_dialog_new();
  gtk_file_dialog_set_title(dialog, "Enregistrer sous");
  gtk_file_dialog_set_modal(dialog, TRUE);
  gtk_file_dialog_set_initial_folder(dialog, start);
  gtk_file_dialog_set_initial_name(dialog, suggestedName.c_str());
  gtk_file_dialog_save(dialog, parent, nullptr,
                       +[](GObject* source, GAsyncResult* result, gpointer data) {
                         auto* asking = static_cast<Asking*>(data);
                         // Returns null on cancel and on failure alike; with no error requested,
                         // the two are not told apart.
                         GFile* file = gtk_file_dialog_save_finish(GTK_FILE_DIALOG(source), result, nullptr);
                         asking->give(file);
                         if (file) g_object_unref(file);
                         delete asking;
                       },
                       asking);
  // The running save operation holds its own reference, so the dialog outlives this one.
  g_object_unref(dialog);
#else
  // Without labels of the program's own, the buttons are GTK's, in the user's language.
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("Enregistrer sous", parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start, nullptr);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggestedName.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                     auto* asking = static_cast<Asking*>(data);
                     GFile* file = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))
                                                                   : nullptr;
                     asking->give(file);
                     if (file) g_object_unref(file);
                     delete asking;
                     // Drops the reference made at creation, which has to last until the response
                     // because GTK does not own native dialogs.
                     g_object_unref(dialog);
                   }),
                   asking);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
#endif
  g_object_unref(start);
}

}  // namespace tessaline

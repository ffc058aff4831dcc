/*
 * Shows a GTK save chooser without blocking and reports the choice later. ask_save_path builds the
 * dialog and ties the caller's callback, inside a Pending, to its response signal. response_cb
 * turns the response into a SaveAnswer, destroys the dialog and only then calls back.
 */
#include "dialogs.h"

#include <gtk/gtk.h>

#include "closure.h"
#include "gobj.h"
#include "tasks.h"

namespace platform::dialogs {
namespace {

struct Pending {
  std::function<void(SaveAnswer)> done;
};

void response_cb(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = &handed<Pending>(data);
  // Starts as the cancelled answer, so Cancel, closing the window and every response other than
  // Save give an empty optional.
  SaveAnswer answer = std::optional<std::string>();
  if (response == GTK_RESPONSE_ACCEPT) {
    auto file = take(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
    // A choice with no local path leaves path null and becomes the error below.
    GStr path(file ? g_file_get_path(file.get()) : nullptr);
    if (path) {
      answer = std::optional<std::string>(path.get());
    } else {
      answer = Error{"URL is not a valid path"};
    }
  }
  // Moved out first, because the destroy on the next line ends the life of pending.
  auto done = std::move(pending->done);
  gtk_widget_destroy(GTK_WIDGET(dialog));  // frees `pending` through the data's destroy notify
  done(std::move(answer));
}

}  // namespace

void ask_save_path(const std::string& suggested_name, const SavePlace& place,
                   std::function<void(SaveAnswer)> done) {
  assert_main_thread("ask_save_path");
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      "Save File", place.parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
      "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
  if (!place.folder.empty()) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), place.folder.c_str());
  }
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggested_name.c_str());
  g_signal_connect_data(dialog, "response", G_CALLBACK(response_cb),
                        hand_off(Pending{std::move(done)}), free_handed_closure_cb<Pending>,
                        static_cast<GConnectFlags>(0));
  gtk_widget_show(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace platform::dialogs

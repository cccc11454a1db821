/*
 * Asks what to do when the database cannot be opened, and blocks until there is an answer. The
 * text and the buttons both depend on `offer_fresh`. Nothing is moved or deleted here: the caller
 * gets the choice as a bool and has to act on it.
 */
#include "shell/startup_dialog.hpp"

#include <gtk/gtk.h>

#include <fmt/format.h>

namespace wavelark::shell {

bool ask_database_failed(const std::filesystem::path& file, const std::string& reason, bool offer_fresh) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                             "Wavelark cannot open its database");
  const std::string detail =
      offer_fresh ? fmt::format(
                        "SQLite says: {}.\n\nThe file: {}\n\nYou can move this file aside (it is kept beside the "
                        "new one, renamed with “.damaged-” and the time) and start with an empty database, then "
                        "restore your latest backup. Or quit and replace the file yourself.",
                        reason, file.string())
                  : fmt::format("{}\n\nThe file: {}", reason, file.string());
  // The detail holds a file path and an error text, so it goes through "%s" to keep percent signs
  // literal.
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Wavelark cannot open its database");
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Quit", GTK_RESPONSE_CLOSE);
  if (offer_fresh) gtk_dialog_add_button(GTK_DIALOG(dialog), "_Move Aside and Start Fresh", GTK_RESPONSE_ACCEPT);
  // Quitting loses nothing; starting fresh should be a choice, not an Enter pressed out of habit.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // Runs a nested main loop until a response comes, and leaves the dialog for the caller to
  // destroy.
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Escape and the window's close button give other response codes, so they count as quitting.
  return offer_fresh && response == GTK_RESPONSE_ACCEPT;
}

}  // namespace wavelark::shell

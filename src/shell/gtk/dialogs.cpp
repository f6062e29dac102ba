// File choosers and message boxes of the window: GTK dialogs run without blocking the main
// loop, answering the page's call when the user responds.
#include <gtk/gtk.h>

#include <memory>

#include "shell/gtk/window.hpp"
#include "shell/ipc.hpp"

namespace orlo::shell::gtk {

namespace {

using json = nlohmann::json;

// A missing key and a value of another type both read as empty, which the callers treat as "not
// given".
std::string text_option(const json& opts, const char* key) {
  auto it = opts.find(key);
  return it != opts.end() && it->is_string() ? it->get<std::string>() : std::string();
}
bool bool_option(const json& opts, const char* key) {
  auto it = opts.find(key);
  return it != opts.end() && it->is_boolean() && it->get<bool>();
}

// Holds the call until the dialog answers; freed by the response handler.
struct PendingFileDialog {
  // A copy of the call, because file_dialog returns as soon as the dialog is shown and the answer
  // comes later.
  Invocation inv;
  GtkFileChooserNative* dialog = nullptr;
  bool save = false;
  bool multiple = false;
};

// Each filter is an object such as {"name": "Images", "extensions": ["png", "jpg"]}, which gives
// the patterns *.png and *.jpg. Entries of another shape are skipped rather than failing the
// dialog.
void add_filters(GtkFileChooser* chooser, const json& opts) {
  auto filters = opts.find("filters");
  if (filters == opts.end() || !filters->is_array()) return;
  for (const auto& f : *filters) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_option(f, "name").c_str());
    if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array())
      for (const auto& e : *exts)
        if (e.is_string()) {
          std::string ext = e.get<std::string>();
          // "*" stays as it is, since "*.*" would hide files without a dot in their name.
          std::string pattern = ext == "*" ? "*" : "*." + ext;
          gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
    // The chooser takes over the new filter's floating reference, so nothing is released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Takes ownership of the pending call, which is freed on return. A response other than accept
// leaves the answer null, which tells the page that nothing was chosen.
void on_file_response(GtkNativeDialog* native, gint response, gpointer data) {
  std::unique_ptr<PendingFileDialog> p(static_cast<PendingFileDialog*>(data));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (p->multiple) {
      // With multiple choice the answer is an array even for a single file; otherwise it is a
      // plain string.
      answer = json::array();
      GSList* files = gtk_file_chooser_get_filenames(chooser);
      for (GSList* l = files; l; l = l->next) answer.push_back(static_cast<const char*>(l->data));
      // The list and the names in it both belong to the caller.
      g_slist_free_full(files, g_free);
    } else if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
      answer = name;
      g_free(name);
    }
  }
  p->inv.resolve(answer);
  // A native chooser is not a widget that its parent destroys; this gives back the reference from
  // gtk_file_chooser_native_new.
  g_object_unref(p->dialog);
}

}  // namespace

void file_dialog(Invocation& inv, bool save) {
  const json opts = inv.args.contains("options") && inv.args["options"].is_object() ? inv.args["options"] : json::object();
  // Folder and multiple choice apply to opening only; a save dialog ignores both options.
  const bool directory = !save && bool_option(opts, "directory");
  const bool multiple = !save && bool_option(opts, "multiple");
  std::string title = text_option(opts, "title");
  if (title.empty()) title = save ? "Save File" : (directory ? "Choose Folder" : "Open File");
  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                     : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
  GtkFileChooserNative* native = gtk_file_chooser_native_new(title.c_str(), main_window(), action,
                                                             save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, opts);
  if (std::string def = text_option(opts, "defaultPath"); !def.empty()) {
    // An existing folder is opened directly. Any other path is split: "/home/me/report.txt" starts
    // in /home/me, and a save dialog also proposes the name report.txt. If the parent folder does
    // not exist, the chooser keeps its own starting folder.
    if (g_file_test(def.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, def.c_str());
    } else {
      gchar* dir = g_path_get_dirname(def.c_str());
      gchar* base = g_path_get_basename(def.c_str());
      if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
      if (save) gtk_file_chooser_set_current_name(chooser, base);
      g_free(dir);
      g_free(base);
    }
  }
  auto* pending = new PendingFileDialog{inv, native, save, multiple};
  g_signal_connect(native, "response", G_CALLBACK(on_file_response), pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

namespace {

struct PendingMessage {
  Invocation inv;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingMessage> p(static_cast<PendingMessage*>(data));
  // Closing the dialog by its window button or Escape arrives as another response code, so it
  // answers false like Cancel.
  p->inv.resolve(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

void message_dialog(Invocation& inv) {
  const json& a = inv.args;
  std::string kind = text_option(a, "kind");
  // An unknown or missing kind is shown as plain information.
  GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING : kind == "error" ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO;
  // The text is given as a format argument, never as the format itself.
  GtkWidget* dialog = gtk_message_dialog_new(main_window(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, GTK_BUTTONS_NONE, "%s", text_option(a, "message").c_str());
  std::string title = text_option(a, "title");
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  std::string ok = text_option(a, "okButtonLabel");
  std::string cancel = text_option(a, "cancelButtonLabel");
  // Without a cancel label the box has a single button and only informs. Cancel is added first so
  // that it stands before OK.
  if (!cancel.empty()) gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), ok.empty() ? "_OK" : ok.c_str(), GTK_RESPONSE_OK);
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new PendingMessage{inv});
  gtk_widget_show_all(dialog);
}

}  // namespace orlo::shell::gtk

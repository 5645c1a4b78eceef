#include "dialogs.hpp"

#include <string>

namespace halvexa::platform {

namespace {

struct Pending {
  DialogDone done;
};

std::vector<PickedLocation> picked_files(GtkFileChooser* chooser) {
  std::vector<PickedLocation> out;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* l = files; l; l = l->next) {
    GFile* file = G_FILE(l->data);
    if (char* path = g_file_get_path(file)) {
      out.push_back({path, false});
      g_free(path);
    } else if (char* uri = g_file_get_uri(file)) {
      // Not a local file: the command refuses it by its URI.
      out.push_back({uri, true});
      g_free(uri);
    }
  }
  g_slist_free_full(files, g_object_unref);
  return out;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  std::optional<std::vector<PickedLocation>> result;
  if (response == GTK_RESPONSE_ACCEPT) result = picked_files(GTK_FILE_CHOOSER(dialog));
  DialogDone done = std::move(pending->done);
  delete pending;
  g_object_unref(dialog);
  if (done) done(std::move(result));
}

GtkFileChooserAction action_for(DialogKind kind) {
  switch (kind) {
    case DialogKind::Folder:
      return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case DialogKind::Save:
      return GTK_FILE_CHOOSER_ACTION_SAVE;
    case DialogKind::OpenFile:
    case DialogKind::OpenFiles:
      break;
  }
  return GTK_FILE_CHOOSER_ACTION_OPEN;
}

const char* accept_label(DialogKind kind) {
  switch (kind) {
    case DialogKind::Folder:
      return "_Select";
    case DialogKind::Save:
      return "_Save";
    case DialogKind::OpenFile:
    case DialogKind::OpenFiles:
      break;
  }
  return "_Open";
}

}  // namespace

void show_native_dialog(GtkWindow* parent, DialogRequest request, DialogDone done) {
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(request.title.c_str(), parent, action_for(request.kind),
                                  accept_label(request.kind), "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, request.kind == DialogKind::OpenFiles);
  if (request.kind == DialogKind::Save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (request.start_folder)
      gtk_file_chooser_set_current_folder(chooser, request.start_folder->c_str());
    if (request.proposed_name)
      gtk_file_chooser_set_current_name(chooser, request.proposed_name->c_str());
  }
  for (const auto& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      std::string pattern = "*." + ext;
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  auto* pending = new Pending{std::move(done)};
  g_signal_connect(native, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace halvexa::platform

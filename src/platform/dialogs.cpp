/*
 * Opens GTK's native file chooser and hands the user's choice to a callback. show_native_dialog
 * builds the dialog from the request, ties the callback to it in a heap-allocated Pending and
 * returns; the choice arrives later through on_response, which turns the chooser's files into
 * PickedLocation values. Dialog and Pending have no other owner while the dialog is open, so
 * on_response is where both are released.
 */
#include "dialogs.hpp"

#include <string>

namespace halvexa::platform {

namespace {

struct Pending {
  DialogDone done;
};

// Each entry carries a flag: false with a local path, true with a URI. The list and its GFile
// objects belong to the caller of GTK's getter, as do the path and URI strings, so all of them are
// freed here.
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

// An empty optional means the dialog was cancelled or closed; only an accepted one carries a list.
// The callback is moved out and both allocations are released before it runs, so it may open
// another dialog or throw away its own state without touching anything of this one.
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

// Builds a glob in which each ASCII letter becomes a two-letter set: "mp4" gives "*.[mM][pP]4".
// Digits and the bytes of non-ASCII characters pass through unchanged.
std::string extension_pattern(std::string_view extension) {
  // Camera and phone files are named in capitals (CLIP.MP4, IMG_0001.MOV):
  // every letter matches in either case.
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(g_ascii_tolower(c));
      pattern += static_cast<char>(g_ascii_toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // Taken as itself, not as a wildcard.
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

GtkFileFilter* make_file_filter(const DialogFilterSpec& spec) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, spec.name.c_str());
  for (const auto& ext : spec.extensions)
    gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
  return filter;
}

GtkFileChooserNative* make_native_dialog(GtkWindow* parent, const DialogRequest& request) {
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(request.title.c_str(), parent, action_for(request.kind),
                                  accept_label(request.kind), "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // Only OpenFiles lets several be picked; the other kinds yield one location at most.
  gtk_file_chooser_set_select_multiple(chooser, request.kind == DialogKind::OpenFiles);
  // With no folder given, GTK opens on its list of recent files, where no
  // folder can be chosen and a typed path does not take: start at home.
  const std::string start = request.start_folder.value_or(g_get_home_dir());
  gtk_file_chooser_set_current_folder(chooser, start.c_str());
  if (request.kind == DialogKind::Save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (request.proposed_name)
      gtk_file_chooser_set_current_name(chooser, request.proposed_name->c_str());
  }
  for (const auto& f : request.filters)
    gtk_file_chooser_add_filter(chooser, make_file_filter(f));  // takes the floating reference
  return native;
}

void show_native_dialog(GtkWindow* parent, DialogRequest request, DialogDone done) {
  GtkFileChooserNative* native = make_native_dialog(parent, request);
  // Freed in on_response, which must therefore stay connected for as long as the dialog can
  // answer.
  auto* pending = new Pending{std::move(done)};
  g_signal_connect(native, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace halvexa::platform

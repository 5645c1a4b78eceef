#pragma once
// The native file dialogs: GtkFileChooserNative (a desktop portal where one
// runs), local files only, overwriting confirmed by the save dialog.

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "core/host.hpp"

namespace halvexa::platform {

// The dialog filter for one page filter: its extensions, in any letter case.
// A floating reference.
GtkFileFilter* make_file_filter(const DialogFilterSpec& spec);
std::string extension_pattern(std::string_view extension);

// The dialog for `request`, not yet shown; the caller owns it.
GtkFileChooserNative* make_native_dialog(GtkWindow* parent, const DialogRequest& request);

// Shows the dialog and returns at once; `done` runs on the main thread when
// it closes. Main thread only; `parent` may be null.
void show_native_dialog(GtkWindow* parent, DialogRequest request, DialogDone done);

}  // namespace halvexa::platform

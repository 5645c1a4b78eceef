#pragma once
// The native file dialogs: GtkFileChooserNative (a desktop portal where one
// runs), local files only, overwriting confirmed by the save dialog.

#include <gtk/gtk.h>

#include "core/host.hpp"

namespace halvexa::platform {

// Shows the dialog and returns at once; `done` runs on the main thread when
// it closes. Main thread only; `parent` may be null.
void show_native_dialog(GtkWindow* parent, DialogRequest request, DialogDone done);

}  // namespace halvexa::platform

#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "result.h"

namespace platform::dialogs {

// The answer of a save dialog: nothing when the user cancelled, else the chosen local path,
// or the error "URL is not a valid path" when the choice is not a local file.
using SaveAnswer = Result<std::optional<std::string>>;

// Where a save dialog opens and what it belongs to.
struct SavePlace {
  std::string folder;           // the folder it starts in; empty for GTK's own choice
  GtkWindow* parent = nullptr;  // the window it is kept above and centred on; none when null
};

// Shows the desktop's save dialog (default title, `suggested_name` filled in, confirmation
// before replacing a file) and calls `done` once it closes. Main thread; returns at once.
void ask_save_path(const std::string& suggested_name, const SavePlace& place,
                   std::function<void(SaveAnswer)> done);

}  // namespace platform::dialogs

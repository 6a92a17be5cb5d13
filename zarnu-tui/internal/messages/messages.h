// The messages that screens send to the application shell and to one
// another through the event loop. Plain values.
#ifndef ZARNU_TUI_INTERNAL_MESSAGES_MESSAGES_H_
#define ZARNU_TUI_INTERNAL_MESSAGES_MESSAGES_H_

#include <any>
#include <string>
#include <vector>

#include "base/error.h"
#include "zarnu-tui/internal/domain/types.h"

namespace tui::messages {

// The console asks to go back to where it was opened from.
struct ConsoleBackMsg {};

// A screen asks to show the screen of a route. data may carry a
// domain::Project (for "project") or an ImportStartOptions (for "import").
struct ViewChangeMsg {
  std::string view_name;
  std::any data;
};

// The project list was loaded (err set when it could not be).
struct ProjectsUpdatedMsg {
  std::vector<domain::Project> projects;
  base::Error err;
};

// The import wizard's run ended.
struct ImportCompleteMsg {
  domain::ImportStatus status = domain::ImportStatus::kInProgress;
  base::Error err;
};

// How the import wizard starts, as the data of a ViewChangeMsg to "import".
struct ImportStartOptions {
  bool open_native_file_picker = false;
};

}  // namespace tui::messages

#endif  // ZARNU_TUI_INTERNAL_MESSAGES_MESSAGES_H_

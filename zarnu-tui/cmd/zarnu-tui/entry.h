// The zarnu-tui program: its command line ("config", "projects-dir",
// "debug", "no-daemon", "version"), its start-up (the log file, the
// configuration, the tool runner, the daemon, the projects folder, the
// shell) and the run of the shell in the terminal's alternate screen.
// Errors of the start-up and of the run are printed once as "Error: <text>"
// on the error stream.
#ifndef ZARNU_TUI_CMD_ZARNU_TUI_ENTRY_H_
#define ZARNU_TUI_CMD_ZARNU_TUI_ENTRY_H_

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "zarnu-tui/cmd/zarnu-tui/identity.h"
#include "zarnu-tui/internal/app/app.h"
#include "zarnu-tui/internal/zarnud/client.h"

namespace tui::cmd {

// Runs the program with args (without the program name) and gives the exit
// status: 0, 1 after "Error: ...", 2 for a bad option (after the parser's
// error and the usage).
int Run(const std::vector<std::string>& args, const BuildIdentity& build);

// The projects root of the run: config's when it is not blank, else the
// daemon's (logged "projects root: from zarnud"), else ~/zarnu/projects
// (logged "projects root: default"), else empty.
std::string ResolveProjectsRoot(const domain::Config& config, const zarnud::Client* client);

// The makers of the screens the program shows.
app::ScreenMakers Screens();

}  // namespace tui::cmd

#endif  // ZARNU_TUI_CMD_ZARNU_TUI_ENTRY_H_

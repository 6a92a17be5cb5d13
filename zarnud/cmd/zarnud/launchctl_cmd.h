// zarnud launchctl <install|uninstall|status>: installs, removes and
// reports the daemon's per-user launch agent from a terminal and warns
// about every other agent file that could start the daemon. It prints the
// launchctl commands that load and unload the agent; it runs none.
#ifndef ZARNUD_CMD_ZARNUD_LAUNCHCTL_CMD_H_
#define ZARNUD_CMD_ZARNUD_LAUNCHCTL_CMD_H_

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "zarnud/internal/launchctl/launchctl.h"

namespace zarnud::cmd {

// What the subcommand works with.
struct LaunchctlEnv {
  launchctl::Layout layout;
  // This program's own file.
  std::function<base::Result<std::string>()> ownBinary;
  // The standard output; fatal messages go to fatal (the standard logger).
  std::function<void(const std::string&)> out;
  std::function<void(const std::string&)> fatal;
};

// The real layout, /proc/self/exe, stdout and the standard logger.
LaunchctlEnv DefaultLaunchctlEnv();

// Runs the subcommand with the arguments after "launchctl"; answers the
// exit status (0, or 1 for a usage error or a fatal failure).
int HandleLaunchctl(const std::vector<std::string>& args, const LaunchctlEnv& env);

// The warning block for a status's conflicts; "" without any.
std::string ReportConflicts(const launchctl::Status& status);

}  // namespace zarnud::cmd

#endif  // ZARNUD_CMD_ZARNUD_LAUNCHCTL_CMD_H_

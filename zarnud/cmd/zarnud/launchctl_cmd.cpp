/*
 * Turns the word after "launchctl" into calls on the launchctl package and prints the outcome.
 * HandleLaunchctl first settles the program's own path and the agent file's path, then passes them
 * to one action, whose return value becomes the exit status. Ordinary text leaves through env.out
 * and failures through env.fatal, so a caller can redirect both.
 */
#include "zarnud/cmd/zarnud/launchctl_cmd.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "base/format.h"
#include "base/syserror.h"
#include "zarnud/cmd/zarnud/stdlog.h"

namespace zarnud::cmd {

namespace {

const char kUsage[] = "Usage: zarnud launchctl <install|uninstall|status>\n";

base::Result<std::string> procSelfExe() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return base::SysError("readlink", "/proc/self/exe", errno);
  // readlink writes no terminating null, so the string is built from the returned length.
  return std::string(buf, static_cast<size_t>(n));
}

// InstallTo decides what happens and the rest reports it. Conflicts come from a fresh status read
// after the install, so agents just retired are not listed as still present.
int install(const LaunchctlEnv& env, const std::string& plist, const std::string& self) {
  base::Result<launchctl::InstallResult> r = launchctl::InstallTo(env.layout, plist, self);
  if (!r.ok()) {
    env.fatal(base::Sprintf("install failed: %v", r.error()));
    return 1;
  }
  // The installer's own agent already starts the daemon, so this counts as success (0) even though
  // no file was written.
  if (r->manager == "installer") {
    env.out(base::Sprintf("LaunchAgent is managed by the installer: %s\n", r->path));
    env.out("No user agent written; zarnud does not compete with the installer's.\n");
    env.out("To turn it off: System Settings > General > Login Items, Zarnu App.\n");
    env.out(ReportConflicts(launchctl::StatusFrom(env.layout, plist)));
    return 0;
  }
  env.out(base::Sprintf("LaunchAgent installed: %s\n", plist));
  env.out(base::Sprintf("  runs: %s\n", self));
  for (const std::string& retired : r->retired) env.out(base::Sprintf("Retired superseded agent: %s\n", retired));
  env.out(ReportConflicts(launchctl::StatusFrom(env.layout, plist)));
  env.out("To load now:   launchctl load " + plist + "\n");
  env.out("To unload:     launchctl unload " + plist + "\n");
  return 0;
}

// Removes the agent file only. Having nothing to remove is also a success, so it can be repeated.
int uninstall(const LaunchctlEnv& env, const std::string& plist) {
  if (base::Error err = launchctl::UninstallFrom(plist)) {
    env.fatal(base::Sprintf("uninstall failed: %v", err));
    return 1;
  }
  env.out(base::Sprintf("LaunchAgent removed: %s\n", plist));
  env.out("Note: run 'launchctl unload " + plist + "' first if loaded\n");
  return 0;
}

// Answers 0 in every case, including no agent or a missing binary; a script has to read the text
// to tell these apart.
int status(const LaunchctlEnv& env, const std::string& plist) {
  launchctl::Status s = launchctl::StatusFrom(env.layout, plist);
  if (s.installed) {
    env.out(base::Sprintf("Installed: %s\n", s.path));
    env.out(base::Sprintf("  runs: %s\n", s.binary));
    if (s.binaryMissing) {
      env.out("  WARNING: that binary does not exist — launchd will fail with 78 (EX_CONFIG)\n");
      env.out("           reinstall zarnud, then re-run: zarnud launchctl install\n");
    }
  } else {
    env.out("Not installed\n");
  }
  env.out(ReportConflicts(s));
  return 0;
}

}  // namespace

LaunchctlEnv DefaultLaunchctlEnv() {
  LaunchctlEnv env;
  env.layout = launchctl::DefaultLayout();
  env.ownBinary = procSelfExe;
  env.out = [](const std::string& text) {
    fputs(text.c_str(), stdout);
    // Flushed on each call, so the text is not held in the buffer when stdout is a pipe or a file.
    fflush(stdout);
  };
  env.fatal = StdLog;
  return env;
}

// The empty answer lets callers print the result without a check. The block opens with a newline
// to set it apart from the lines above it.
std::string ReportConflicts(const launchctl::Status& status) {
  if (status.conflicts.empty()) return "";
  std::string out =
      base::Sprintf("\nWARNING: %d other zarnud LaunchAgent(s) present — more than one thing may start zarnud:\n",
                    static_cast<int>(status.conflicts.size()));
  for (const launchctl::Conflict& c : status.conflicts) {
    out += base::Sprintf("  %s  (%s scope)  %s\n", c.Label, c.Scope, c.PlistPath);
    // Only agents this user cannot remove get the extra line with the command to run as root.
    if (!c.Removable) out += base::Sprintf("      needs root:  sudo rm %s\n", c.PlistPath);
  }
  return out;
}

int HandleLaunchctl(const std::vector<std::string>& args, const LaunchctlEnv& env) {
  if (args.empty()) {
    env.out(kUsage);
    return 1;
  }
  // Resolved before the action is looked at, so a failure here ends status and uninstall as well,
  // although only install uses the path.
  base::Result<std::string> self = env.ownBinary();
  if (!self.ok()) {
    env.fatal(base::Sprintf("cannot resolve own binary path: %v", self.error()));
    return 1;
  }
  std::string plist = launchctl::PlistPath(env.layout);
  // Only the first word counts; "status extra" runs as plain status.
  const std::string& action = args.front();
  if (action == "install") return install(env, plist, *self);
  if (action == "uninstall") return uninstall(env, plist);
  if (action == "status") return status(env, plist);
  env.out(base::Sprintf("Unknown launchctl command: %s\n", action));
  env.out(kUsage);
  return 1;
}

}  // namespace zarnud::cmd

// Launch agents: the property-list files through which the system's
// service manager starts the daemon at login. The desktop installer may
// provide one (inside the application bundle, or system-wide); the daemon
// writes a per-user one on request. These operations keep at most one of
// them able to start the daemon: install, the start-up reconciliation,
// status with every other agent file that could start it, uninstall. No
// operating-system test is made: where no installer files exist,
// Reconcile changes nothing. Nothing here holds state or locks.
#ifndef ZARNUD_INTERNAL_LAUNCHCTL_LAUNCHCTL_H_
#define ZARNUD_INTERNAL_LAUNCHCTL_LAUNCHCTL_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace zarnud::launchctl {

// The label of the daemon's agent.
const std::string& AgentLabel();
// The two older labels, newest first.
const std::vector<std::string>& LegacyLabels();

// Where the agent files lie, and how a loaded agent is unloaded.
struct Layout {
  // ~/Library/LaunchAgents; none without a home folder.
  std::optional<std::string> userAgentsDir;
  // $ZARNUD_SYSTEM_AGENTS_DIR, else "/Library/LaunchAgents".
  std::string systemAgentsDir;
  // The application bundle's LaunchAgents folder.
  std::string bundleAgentsDir;
  // ~/.zarnu/logs: the agent's output files.
  std::string logDir;
  // The label of the job that started this process ($XPC_SERVICE_NAME).
  std::string xpcServiceName;
  // Unloads the agent of a label; the default runs
  // "launchctl bootout gui/<uid>/<label>" with the child environment.
  std::function<base::Error(const std::string& label)> bootOut;
};

// The layout of this user and machine.
Layout DefaultLayout();

// The agent file text for the program, label AgentLabel().
std::string GeneratePlist(const Layout& layout, const std::string& binary);

// The per-user agent file: AgentLabel() + ".plist" in the user agents
// folder ("" without one).
std::string PlistPath(const Layout& layout);

// The installer's agent file (the bundle's, else the system-wide file of
// the first legacy label), or "".
std::string InstallerPlistPath(const Layout& layout);

struct InstallResult {
  std::string path;                  // the agent file in force
  std::string manager;               // "installer" or "daemon"
  std::vector<std::string> retired;  // per-user legacy files removed
};

// Writes the per-user agent (unless the installer provides one) and
// retires per-user agents of the older labels ("create LaunchAgents dir:
// %w", or the write error).
base::Result<InstallResult> InstallTo(const Layout& layout, const std::string& plist_path, const std::string& binary);

struct ReconcileResult {
  std::string manager;
  std::vector<std::string> removed;
};

// With the installer's agent present, removes every per-user agent file
// of the daemon, unloading the older labels first (never the current
// label, nor the job running this process). Never fails.
ReconcileResult Reconcile(const Layout& layout);

// Removes the agent file; a missing one is success ("remove plist: %w").
base::Error UninstallFrom(const std::string& plist_path);

// Another agent file that can start the daemon.
struct Conflict {
  std::string Label;
  std::string PlistPath;
  std::string Scope;  // "user" or "system"
  bool Removable = false;
  static const jsonx::RecordDesc& JsonFields();
};

struct Status {
  bool installed = false;
  std::string path;
  std::string binary;          // the program the file runs
  bool binaryMissing = false;  // named, yet absent
  std::vector<Conflict> conflicts;
};

// The agent file, its program and the other agent files. Never fails.
Status StatusFrom(const Layout& layout, const std::string& plist_path);

}  // namespace zarnud::launchctl

#endif  // ZARNUD_INTERNAL_LAUNCHCTL_LAUNCHCTL_H_

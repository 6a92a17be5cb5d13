// Requirement installs: one background task per requirement, its state
// read back while it runs, and a re-probe when it ends; and the system
// installer that runs one method (a Homebrew formula or cask, Homebrew's
// own install script, a vendor's install script). Install scripts run only
// when their download matches the digest expected for their address.
// Installs is safe from any thread.
#ifndef ZARNUD_INTERNAL_READINESS_INSTALL_H_
#define ZARNUD_INTERNAL_READINESS_INSTALL_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "zarnud/internal/readiness/readiness.h"

namespace zarnud::readiness {

// Installs one requirement by one method.
using InstallFunc = std::function<base::Error(const Requirement&, const std::string& method)>;

class Installs {
 public:
  Installs(InstallFunc run, std::function<void()> after = {});
  // Starts an install unless one of this requirement runs (then false). An
  // install whose thread cannot start fails at once, its error "install
  // <id>: start thread: ...".
  bool Start(const Requirement& r, const std::string& method);
  // "installing", "failed" with its error, or two empty texts.
  std::pair<std::string, std::string> State(const std::string& id);
  // Waits until no install runs (tests and shutdown).
  void Wait();

 private:
  InstallFunc run_;
  std::function<void()> after_;
  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;
  std::map<std::string, std::string> states_;
  std::map<std::string, std::string> errors_;
};

// The password helper of Homebrew's install script, 245 bytes.
const std::string& AskpassScript();

// How the system installer reaches the machine; tests replace parts.
struct InstallerOptions {
  Host host = ThisHost();
  // Finds brew; default: the system prober's look-up.
  std::function<base::Result<std::string>(const std::string&)> lookPath;
  // Expected SHA-256 per install-script address.
  std::map<std::string, std::string> scriptDigests;
  // Homebrew's install script.
  std::string homebrewScriptURL;
  std::chrono::nanoseconds limit = std::chrono::minutes(30);
};
// The built-in addresses and digests.
InstallerOptions DefaultInstallerOptions();

// The run function of the daemon's registry, over its home folder.
InstallFunc SystemInstaller(const std::string& home_dir, InstallerOptions options = DefaultInstallerOptions());

}  // namespace zarnud::readiness

#endif  // ZARNUD_INTERNAL_READINESS_INSTALL_H_

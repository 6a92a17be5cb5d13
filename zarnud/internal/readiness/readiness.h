// The system requirements of local work: the fixed table of programs the
// daemon's features need, which of them the user's choices need, the
// probes that find each and judge its version, the install methods and
// the cache of the last probe. The table is written for macOS; the probes
// work on any POSIX system. A Store is safe from any thread.
#ifndef ZARNUD_INTERNAL_READINESS_READINESS_H_
#define ZARNUD_INTERNAL_READINESS_READINESS_H_

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/timefmt.h"

namespace zarnud::readiness {

struct Result;

struct Requirement {
  std::string ID;
  std::string Name;
  std::string Description;
  std::string RequiredVersion;  // dotted numbers; "" any
  bool Optional = false;
  std::string Enables;
  std::string Install;  // the manual install line
  std::string Formula;
  bool Cask = false;
  std::string ScriptURL;
  std::vector<std::string> Binaries;
  std::function<Result()> Check;  // replaces the search of Binaries
  std::string Serves;  // "installer", "history", "maintenance", "local-speech", "local-language", "extra", "core"
};

struct Result {
  Requirement requirement;
  std::string Verdict;  // "satisfied", "missing", "unknown", "outdated"
  std::string Version;
  std::string Path;
};

struct InstallMethod {
  std::string ID;  // "script", "brew", "curl"
  std::string Command;
  std::vector<std::string> DependsOn;
};

std::vector<InstallMethod> Methods(const Requirement& r);
std::optional<InstallMethod> Method(const Requirement& r, const std::string& id);
bool Installable(const Requirement& r);
std::vector<std::string> DependsOn(const Requirement& r);

// The user's setup choices.
struct Choice {
  bool Advanced = false;
  std::map<std::string, bool> Features;  // "history", "git_sync"
  std::string Preference;
  std::map<std::string, std::string> LocalRoutes;  // task to local provider id
  bool operator==(const Choice&) const = default;
};

// Whether the choices need the requirement.
bool Required(const Choice& choice, const Requirement& r);

// What the probes know of the machine; tests inject their own.
struct Host {
  std::string os;    // "darwin", "linux"
  std::string arch;  // "arm64", "amd64"
  std::string devToolsDir = "/Library/Developer/CommandLineTools";
  std::string applicationsDir = "/Applications";
  std::string osascript = "/usr/bin/osascript";
};
Host ThisHost();

// The Homebrew install line.
std::string HomebrewInstallLine();

// The 13 requirements for the daemon's home folder, in table order.
std::vector<Requirement> Requirements(const std::string& home_dir, const Host& host = ThisHost());

// have >= want by dotted numbers.
bool AtLeast(const std::string& have, const std::string& want);

// The login shell's PATH between the last start marker and the next end
// marker of its output; none without both.
std::vector<std::string> ParseShellPath(const std::string& output);

struct Prober {
  std::function<base::Result<std::string>(const std::string& name)> lookPath;
  std::function<base::Result<std::string>(const std::string& path)> version;
  Result Probe(const Requirement& r) const;
  std::vector<Result> ProbeAll(const std::vector<Requirement>& rs) const;
};

// The login shell's PATH, then the Homebrew folders, ~/.local/bin and the
// daemon's PATH; on macOS the /usr/bin stubs of git and python3 count only
// with the developer tools.
Prober SystemProber(const Host& host = ThisHost());

// The manual install lines of what is not satisfied, Homebrew's first.
std::string InstallScript(const std::vector<Result>& results);

// The last probe results.
class Store {
 public:
  explicit Store(std::function<std::vector<Result>()> probe, base::Clock clock = {});
  // Probes once, on first use; afterwards the stored results.
  std::vector<Result> Results();
  // Probes again and stores the results.
  std::vector<Result> Reprobe();
  // The zero time until the first probe.
  base::Time ProbedAt();

 private:
  std::function<std::vector<Result>()> probe_;
  base::Clock clock_;
  std::mutex mu_;
  std::optional<std::vector<Result>> results_;
  base::Time at_;
};

}  // namespace zarnud::readiness

#endif  // ZARNUD_INTERNAL_READINESS_READINESS_H_

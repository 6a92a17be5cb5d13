// The gates over the configuration file: small functions built once from
// its path and handed to routes and services. Each call reads the file
// again, so a change of the setup path or of a switch takes effect at the
// next request; a file that cannot be read counts as empty. Also the
// one-time derivation of the Advanced switches from the user's recent
// projects, and the readiness choice. Every gate is safe from any thread.
#ifndef ZARNUD_INTERNAL_GATES_GATES_H_
#define ZARNUD_INTERNAL_GATES_GATES_H_

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "zarnud/internal/localservices/models.h"
#include "zarnud/internal/readiness/readiness.h"
#include "zarnud/internal/settings/state.h"

namespace zarnud::gates {

// A yes-or-no question about the setup path.
using PathGate = std::function<bool()>;
// A switch name to the reason it is off ("" when on).
using FeatureGate = std::function<std::string(const std::string&)>;
// A switch name (or a service id) to yes or no.
using NameTest = std::function<bool(const std::string&)>;

// The setup path is "advanced".
PathGate AdvancedPath(const std::string& config_path);
// The setup path is exactly "basic" (no path set is not Basic).
PathGate BasicPath(const std::string& config_path);
// The off-reason of an Advanced switch.
FeatureGate AdvancedFeatureGate(const std::string& config_path);
// The gate answers no reason.
NameTest FeatureOn(FeatureGate gate);
// FeatureOn of "history".
PathGate HistoryOn(FeatureGate gate);

// A snapshot of the configuration as it stands now: whether a local
// service starts with the daemon.
NameTest LaunchChoice(const std::string& config_path);
// LaunchChoice taken afresh at every call.
NameTest StartWithZarnuGate(const std::string& config_path);

// What the derivation needs to know about a project folder.
struct PackageFacts {
  NameTest IsPackageHistory;
  NameTest HasPackageRemote;
};

// The facts as the story-package library answers them.
PackageFacts PackageFactsOfLibrary();

// Stores "advanced_features" once for a configuration without it: both
// off, or on the Advanced path "history" when a recent project keeps a
// package history and "git_sync" when one also has a remote. An existing
// key (even an empty object) is never changed, nor one another writer
// stored meanwhile.
base::Error DeriveAdvancedFeatures(const std::string& config_path,
                                   const std::function<base::Result<std::vector<settings::Recent>>()>& recents,
                                   const PackageFacts& facts);

// What the readiness answer serves for the configuration as it stands.
using ReadinessChoice = readiness::Choice;

// The choice read from the stored configuration; the zero choice when the
// file cannot be read.
ReadinessChoice ReadinessChoiceOf(const std::string& config_path);

}  // namespace zarnud::gates

#endif  // ZARNUD_INTERNAL_GATES_GATES_H_

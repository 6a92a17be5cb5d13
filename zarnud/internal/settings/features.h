// The setup path and the feature switches as read from a Config: the fixed
// feature table, which tasks the switches enable, the Advanced switches and
// the texts that say why something is off. Every reader is a pure function
// of the configuration (an absent one is passed as Config{}); only
// DeriveSetupPath writes, through Update.
#ifndef ZARNUD_INTERNAL_SETTINGS_FEATURES_H_
#define ZARNUD_INTERNAL_SETTINGS_FEATURES_H_

#include <string>
#include <vector>

#include "base/error.h"
#include "zarnud/internal/settings/config.h"

namespace zarnud::settings {

// One group of tasks that a switch turns on or off.
struct Feature {
  std::string ID;
  std::string Title;
  std::string Caption;
  std::vector<std::string> Capabilities;  // task ids
  bool Locked = false;                    // always on
  bool DefaultOn = false;                 // state when never switched
};

// analyse, voices, ask, in that order.
const std::vector<Feature>& FeatureTable();

// A locked feature is on; else its stored switch, else its default.
bool FeatureEnabled(const Config& config, const Feature& feature);

// Whether an enabled feature lists the task.
bool CapabilityEnabled(const Config& config, const std::string& task);

// The stored setup path, "" when none.
std::string SetupPath(const Config& config);
// The setup path is "advanced".
bool Advanced(const Config& config);

// "history" or "git_sync" switched on on the Advanced path; Git sync only
// counts while history is on too.
bool AdvancedFeatureOn(const Config& config, const std::string& name);
// "" when the switch is on, else the sentence that says why it is off.
std::string AdvancedFeatureOffReason(const Config& config, const std::string& name);

// On the Advanced path, the service's entry of start_engines; else false.
bool StartWithZarnu(const Config& config, const std::string& service_id);

// The stored inference preference, "" when none.
std::string InferencePreference(const Config& config);
// "cloud" on the Basic path, else the stored preference.
std::string EffectivePreference(const Config& config);

// On the Basic path a refusal that ends in advice about the task's routing
// screen gets the advice about configurations and providers instead; every
// other reason comes back unchanged.
std::string ReasonForPath(const Config& config, const std::string& task, const std::string& reason);

// "In Basic, <title> connects by signing in — switch to Advanced in
// Settings to paste a key".
std::string SignInOnlyInBasicReason(const std::string& title);

// "setup path already answered, or nothing to derive it from".
const base::Error& ErrSetupPathAlreadyAnswered();

// Answers the setup path once for a configuration that holds earlier
// choices but none: "advanced" for a local or hybrid preference or a
// stored route to an on-device provider, else "basic". A missing or blank
// file, a file holding only the Advanced switches and a file with a path
// are left alone; a file that cannot be read or decoded is never written.
base::Error DeriveSetupPath(const std::string& config_path);

}  // namespace zarnud::settings

#endif  // ZARNUD_INTERNAL_SETTINGS_FEATURES_H_

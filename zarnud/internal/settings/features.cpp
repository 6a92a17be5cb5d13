/*
 * Turns a Config into yes-or-no answers and user-facing sentences. The setup path is the main
 * gate: "advanced" opens the history, Git sync and service start switches, while "basic" forces
 * the cloud preference and rewrites routing advice; the feature table applies on either path.
 * DeriveSetupPath fills in a missing path by passing derive to Update, and a shared sentinel error
 * lets derive stop the write when there is nothing to answer.
 */
#include "zarnud/internal/settings/features.h"

#include "base/fileio.h"
#include "base/syserror.h"
#include "base/utf8.h"
#include "zarnud/internal/settings/providers.h"

namespace zarnud::settings {

namespace {

// A missing name and a stored false both give false.
bool stored(const std::map<std::string, bool>& switches, const std::string& name) {
  auto it = switches.find(name);
  return it != switches.end() && it->second;
}

const char kSeparator[] = " — ";

}  // namespace

// The table is built on first use and never freed, so references to its entries stay valid until
// the process ends.
const std::vector<Feature>& FeatureTable() {
  static const auto* table = new std::vector<Feature>{
      {"analyse",
       "Analyse my scripts",
       "Find characters, places and scenes in a screenplay.",
       {"analysis.text", "decision.presence", "decision.same_entity"},
       true,
       true},
      {"voices", "Voices and table reads", "Hear your characters' lines read aloud.", {"media.voice"}, false, true},
      {"ask",
       "Ask about my story",
       "Chat with your project and its characters.",
       {"chat.project", "chat.character"},
       false,
       false},
  };
  return *table;
}

// Locked is tested first, so a stored false for analyse has no effect. Without an entry, voices is
// on and ask is off.
bool FeatureEnabled(const Config& config, const Feature& feature) {
  if (feature.Locked) return true;
  auto it = config.features.find(feature.ID);
  return it != config.features.end() ? it->second : feature.DefaultOn;
}

// A task that no feature lists is off, so a new task id must be added to the table before it can
// be enabled.
bool CapabilityEnabled(const Config& config, const std::string& task) {
  for (const Feature& f : FeatureTable()) {
    if (!FeatureEnabled(config, f)) continue;
    for (const std::string& c : f.Capabilities) {
      if (c == task) return true;
    }
  }
  return false;
}

std::string SetupPath(const Config& config) { return config.setup ? config.setup->path : std::string(); }

bool Advanced(const Config& config) { return SetupPath(config) == "advanced"; }

// Names other than these two are off even when stored as true. With git_sync true and history
// false, both come out off.
bool AdvancedFeatureOn(const Config& config, const std::string& name) {
  if (!Advanced(config)) return false;
  if (name != "history" && name != "git_sync") return false;
  if (!stored(config.advanced_features, name)) return false;
  return name != "git_sync" || stored(config.advanced_features, "history");
}

std::string AdvancedFeatureOffReason(const Config& config, const std::string& name) {
  if (AdvancedFeatureOn(config, name)) return "";
  if (!Advanced(config))
    return "Saving versions of a project is part of Advanced. Switch to Advanced in Settings to use it.";
  // Git sync gets its own sentence only when its own switch is off. If it is on but history is
  // off, the history sentence names the switch that is really missing.
  if (name == "git_sync" && !stored(config.advanced_features, "git_sync")) {
    return "Git sync is off. Turn it on in Settings.";
  }
  return "Project history is off. Turn it on in Settings.";
}

bool StartWithZarnu(const Config& config, const std::string& service_id) {
  return Advanced(config) && stored(config.start_engines, service_id);
}

std::string InferencePreference(const Config& config) {
  return config.inference ? config.inference->preference : std::string();
}

// Only "basic" overrides the preference. An unanswered path still returns the stored one.
std::string EffectivePreference(const Config& config) {
  if (SetupPath(config) == "basic") return "cloud";
  return InferencePreference(config);
}

std::string ReasonForPath(const Config& config, const std::string& task, const std::string& reason) {
  if (SetupPath(config) != "basic") return reason;
  size_t at = reason.find(kSeparator);
  if (at == std::string::npos) return reason;
  // sizeof counts the terminating zero, hence the minus one. The cut is at the first separator, so
  // on a match everything after it is replaced, including any later separator.
  std::string tail = reason.substr(at + sizeof kSeparator - 1);
  if (!tail.ends_with("Settings > Routing > " + TaskLabel(task))) return reason;
  return reason.substr(0, at) + kSeparator +
         "choose another configuration or connect a provider in Settings > Providers";
}

std::string SignInOnlyInBasicReason(const std::string& title) {
  return "In Basic, " + title + " connects by signing in — switch to Advanced in Settings to paste a key";
}

// One shared instance, so that base::Is can recognise it after it has passed through Update.
const base::Error& ErrSetupPathAlreadyAnswered() {
  static const base::Error* e =
      new base::Error(base::Error::New("setup path already answered, or nothing to derive it from"));
  return *e;
}

namespace {

// A local or hybrid preference decides at once. Otherwise, even with "cloud", a single route to a
// provider that runs locally is enough for "advanced".
std::string derivedPath(const Config& config) {
  std::string preference = InferencePreference(config);
  if (preference == "local" || preference == "hybrid") return "advanced";
  for (const auto& [task, route] : config.provider_profiles) {
    (void)task;
    if (!route.provider.empty() && RunsLocally(route.provider)) return "advanced";
  }
  return "basic";
}

base::Error derive(RawConfig& raw) {
  if (raw.empty() || (raw.size() == 1 && raw.count("advanced_features") == 1)) return ErrSetupPathAlreadyAnswered();
  // The raw map is encoded and decoded again to get a typed Config. A key of the wrong type fails
  // here, before anything is written.
  base::Result<std::string> bytes = jsonx::Marshal(raw);
  if (!bytes.ok()) return bytes.error();
  Config config;
  if (base::Error err = jsonx::Unmarshal(*bytes, &config)) return err;
  // A setup object with an empty path counts as unanswered and is replaced as a whole below.
  if (!SetupPath(config).empty()) return ErrSetupPathAlreadyAnswered();
  base::Result<std::string> setup = jsonx::Marshal(Setup{derivedPath(config)});
  if (!setup.ok()) return setup.error();
  raw["setup"] = jsonx::RawValue{*setup};
  return base::Error();
}

}  // namespace

base::Error DeriveSetupPath(const std::string& config_path) {
  base::Result<std::string> text = base::ReadFile(config_path);
  // Blank and missing files return before Update is called. Other read errors fall through, so
  // that Update reports them.
  if (text.ok() && base::TrimWhiteSpace(*text).empty()) return base::Error();
  if (!text.ok() && base::Is(text.error(), base::ErrNotExist())) return base::Error();
  base::Error err = Update(config_path, derive);
  // The sentinel only means that nothing had to change, so it becomes success and the call can be
  // repeated.
  if (base::Is(err, ErrSetupPathAlreadyAnswered())) return base::Error();
  return err;
}

}  // namespace zarnud::settings

// The local model services: the fixed table of the six Python servers the
// daemon can run on the loopback interface, and what is known of each
// without running it (its venv, its model). Plain data and stateless
// functions; safe from any thread.
#ifndef ZARNUD_INTERNAL_LOCALSERVICES_CONFIG_H_
#define ZARNUD_INTERNAL_LOCALSERVICES_CONFIG_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarnud::localservices {

// Code or model files fetched by commands rather than from the model hub.
struct ModelProvision {
  std::function<std::vector<std::string>(const std::string& zarnu_dir)> Env;
  std::function<bool(const std::string& zarnu_dir)> Cached;
  std::vector<std::vector<std::string>> Steps;
};

// One local service.
struct ServiceConfig {
  std::string ID;
  std::string Name;
  std::string Description;
  std::string VenvSubdir;             // relative to the zarnu folder
  std::vector<std::string> Packages;  // pip requirement specifiers, in order
  std::string PythonMinVersion;       // "" means "3.10"
  std::string PythonVersion;          // "" means any at or above the minimum
  std::string HealthEndpoint;         // "": ready when the port accepts
  int Port = 0;
  std::vector<std::string> Env;  // NAME=value, appended to the service's
  bool RestartOnCrash = false;
  std::string Script;  // helper script run by the venv's interpreter
  std::shared_ptr<const ModelProvision> Provision;
  std::string ModelRepoID;
  std::string ModelName;
  bool RequiresModelLoaded = false;

  // Name, or ID when Name is empty.
  std::string DisplayName() const;
  // ModelName, or ModelRepoID when ModelName is empty.
  std::string ModelLabel() const;
};

// The six services: speech, sfx, kitten, pilot, music, image.
std::vector<ServiceConfig> AllConfigs();
ServiceConfig SynthSpeechConfig();
ServiceConfig SynthSFXConfig();
ServiceConfig SynthKittenConfig();
ServiceConfig SynthPilotConfig();
ServiceConfig SynthMusicConfig();
ServiceConfig SynthImageConfig();

// The services built on Apple's MLX.
bool RequiresAppleSilicon(const std::string& id);
// macOS on arm64.
bool CheckAppleSilicon();

// "models--" and the repository id with every "/" as "--".
std::string ModelCacheDirName(const std::string& repo_id);
// The repository's folder exists in $HOME/.cache/huggingface/hub.
bool CheckModelCached(const std::string& repo_id);

// Whether the service's model is in place, its label and cache folder.
struct ModelCache {
  bool cached = false;
  std::string label;
  std::string cacheDir;
};
ModelCache ModelCacheState(const ServiceConfig& cfg, const std::string& zarnu_dir);

// $HOME/.cache/zarnu-synth/PilotTTS, the PilotTTS check-out.
std::string PilotCodeDir();
// The pinned PilotTTS commit.
const std::string& PilotCommit();
// The folder's HEAD is the pinned commit.
bool PilotCheckedOut(const std::string& dir);

// The snapshot folder of a local image model ("flux2-klein-4b", ...).
std::string LocalModelSnapshotDir(const std::string& name);

}  // namespace zarnud::localservices

#endif  // ZARNUD_INTERNAL_LOCALSERVICES_CONFIG_H_

/*
 * Describes the local synth services as ServiceConfig rows and answers whether their models are on
 * disk. Each row starts from the values that row() shares, and some configs then add a Python
 * version, environment entries or their own provisioning steps. ModelCacheState asks the
 * provisioning check first and otherwise looks in the Hugging Face hub cache under HOME. Nothing
 * is stored between calls, so paths follow the current environment.
 */
#include "zarnud/internal/localservices/config.h"

#include <sys/stat.h>

#include <cstdlib>

#include "base/child.h"
#include "base/context.h"
#include "base/filepath.h"
#include "base/utf8.h"
#include "zarnud/internal/childenv/childenv.h"

#ifndef ZARNU_HOST_CODE
// A build may define this beforehand. It has no trailing slash, because the places that use it
// append a path beginning with one.
#define ZARNU_HOST_CODE "https://github.com"
#endif

namespace zarnud::localservices {

namespace {

// Answers "" when HOME is unset, since a std::string must not be built from a null pointer.
std::string home() {
  const char* h = std::getenv("HOME");
  return h != nullptr ? h : "";
}

// Uses stat, which follows symbolic links, so a cache folder linked from another disk counts.
bool isDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string hubDir() { return base::filepath::Join({home(), ".cache", "huggingface", "hub"}); }

// The rows' shared values.
ServiceConfig row(const std::string& id, const std::string& name, const std::string& description, int port,
                  std::vector<std::string> packages) {
  ServiceConfig c;
  c.ID = id;
  c.Name = name;
  c.Description = description;
  c.VenvSubdir = id + "/venv";
  c.Packages = std::move(packages);
  c.PythonMinVersion = "3.10";
  c.Port = port;
  // Drops the 6 characters of "synth-": "synth-sfx" on port 8769 gives SYNTH_MODE=sfx and
  // SYNTH_PORT=8769. An id shorter than 6 characters would make substr throw.
  c.Env = {"SYNTH_MODE=" + id.substr(6), "SYNTH_PORT=" + std::to_string(port)};
  c.RestartOnCrash = true;
  c.Script = "vennet-server.py";
  return c;
}

}  // namespace

std::string ServiceConfig::DisplayName() const { return Name.empty() ? ID : Name; }

std::string ServiceConfig::ModelLabel() const { return ModelName.empty() ? ModelRepoID : ModelName; }

ServiceConfig SynthSpeechConfig() {
  return row("synth-speech", "Riruz Evazaz", "Qwen3-TTS voice design for the synth engine, Apple Silicon only", 8765,
             {"mlx-audio==0.3.1", "scipy>=1.16", "numpy>=2.1"});
}

ServiceConfig SynthSFXConfig() {
  ServiceConfig c = row("synth-sfx", "Synth Sound Effects",
                        "OpenMOSS sound effects for the synth engine, Apple Silicon only", 8769, {"mlx-speech==0.5.3"});
  // Set on top of the shared minimum of 3.10, which row() has already filled in.
  c.PythonVersion = "3.13";
  return c;
}

ServiceConfig SynthKittenConfig() {
  return row("synth-kitten", "Synth Kitten", "Eight built-in English voices, on CPU", 8771,
             {std::string("kittentts @ ") + ZARNU_HOST_CODE +
              "/KittenML/KittenTTS/releases/download/0.8.1/kittentts-0.8.1-py3-none-any.whl"});
}

ServiceConfig SynthPilotConfig() {
  ServiceConfig c =
      row("synth-pilot", "Synth Pilot", "Expressive cloned voices with emotion and laughter, on CPU", 8772,
          {"torch>=2.0.0,<=2.5.1",
           "torchaudio>=2.0.0,<=2.5.1",
           "transformers>=4.40.0,<=4.52.4",
           "setuptools<81",
           "onnxruntime",
           "numpy",
           "PyYAML",
           "tqdm",
           "openai-whisper",
           "modelscope",
           "HyperPyYAML",
           "tiktoken",
           "pypinyin",
           "conformer",
           "einops",
           "soundfile",
           "inflect",
           "wetext",
           "omegaconf",
           "scipy",
           "diffusers",
           "hydra-core",
           "lightning",
           "gdown",
           "librosa",
           "matplotlib",
           "pyarrow",
           "pyworld",
           "x-transformers",
           "wget",
           "rich"});
  c.PythonVersion = "3.12";
  // This config sets no ModelRepoID, so ModelLabel answers this name, which ends in the first 7
  // characters of the commit.
  c.ModelName = "PilotTTS source " + PilotCommit().substr(0, 7);
  auto provision = std::make_shared<ModelProvision>();
  // Ignores its argument and asks git about the checkout, so a clone left at another commit counts
  // as not cached.
  provision->Cached = [](const std::string&) { return PilotCheckedOut(PilotCodeDir()); };
  std::string dir = PilotCodeDir();
  // The order matters: the clone creates the folder in which the second command checks out the
  // pinned commit. Both use the folder that Cached inspects.
  provision->Steps = {{"git", "clone", "--quiet", std::string(ZARNU_HOST_CODE) + "/AMAPVOICE/PilotTTS", dir},
                      {"git", "-C", dir, "checkout", "--quiet", PilotCommit()}};
  c.Provision = provision;
  return c;
}

ServiceConfig SynthMusicConfig() {
  return row("synth-music", "Synth Music", "MiniMax Music3 songs for the synth engine, Apple Silicon only", 8767,
             {"mlx-audio==0.5.6", "scipy>=1.16", "numpy>=2.1"});
}

ServiceConfig SynthImageConfig() {
  ServiceConfig c = row("synth-image", "Synth Image", "FLUX.2 Klein images for the synth engine, Apple Silicon only",
                        8773, {"mflux==0.20.0"});
  // Both paths are passed whether or not the snapshots are on disk. The names must match entries
  // in LocalModelSnapshotDir, which answers "" for others.
  c.Env.push_back("SYNTH_FLUX_PATH=" + LocalModelSnapshotDir("flux2-klein-4b"));
  c.Env.push_back("SYNTH_FLUX_9B_PATH=" + LocalModelSnapshotDir("flux2-klein-9b"));
  return c;
}

// A new config must be added here to be listed, and to RequiresAppleSilicon if it cannot run
// elsewhere.
std::vector<ServiceConfig> AllConfigs() {
  return {SynthSpeechConfig(), SynthSFXConfig(),   SynthKittenConfig(),
          SynthPilotConfig(),  SynthMusicConfig(), SynthImageConfig()};
}

// The Kitten and Pilot services run on CPU and are left out. An unknown id also answers false.
bool RequiresAppleSilicon(const std::string& id) {
  return id == "synth-speech" || id == "synth-sfx" || id == "synth-music" || id == "synth-image";
}

// Decided when the program is built, not when it runs: an x86-64 build answers false even on an
// Apple Silicon machine.
bool CheckAppleSilicon() {
#if defined(__APPLE__) && defined(__aarch64__)
  return true;
#else
  return false;
#endif
}

// Follows the hub cache's folder naming: "mlx-community/flux2-klein-9b-8bit" becomes
// "models--mlx-community--flux2-klein-9b-8bit".
std::string ModelCacheDirName(const std::string& repo_id) {
  std::string out = "models--";
  for (char c : repo_id) {
    if (c == '/') {
      out += "--";
    } else {
      out += c;
    }
  }
  return out;
}

// Tests only that the repository's folder is there; its contents are not looked at.
bool CheckModelCached(const std::string& repo_id) {
  return isDir(base::filepath::Join({hubDir(), ModelCacheDirName(repo_id)}));
}

ModelCache ModelCacheState(const ServiceConfig& cfg, const std::string& zarnu_dir) {
  // A provisioning check takes precedence over the hub cache. Its result carries no cache folder
  // name, as such a model does not lie in the hub.
  if (cfg.Provision && cfg.Provision->Cached) return ModelCache{cfg.Provision->Cached(zarnu_dir), cfg.ModelLabel(), ""};
  // A service that names no model repository gets the default state.
  if (cfg.ModelRepoID.empty()) return ModelCache{};
  return ModelCache{CheckModelCached(cfg.ModelRepoID), cfg.ModelRepoID, ModelCacheDirName(cfg.ModelRepoID)};
}

std::string PilotCodeDir() { return base::filepath::Join({home(), ".cache", "zarnu-synth", "PilotTTS"}); }

const std::string& PilotCommit() {
  static const auto* commit = new std::string("c9083aacae54b3049370c6bc9cb8d51a23aa1ddb");
  return *commit;
}

// True only when HEAD is exactly the pinned commit. A missing folder, a failing git or no child
// environment all answer false, the same as not checked out.
bool PilotCheckedOut(const std::string& dir) {
  base::Result<std::vector<std::string>> env = childenv::Env(base::Background());
  if (!env.ok()) return false;
  base::ChildSpec spec;
  spec.argv = {"git", "-C", dir, "rev-parse", "HEAD"};
  spec.env = *env;
  base::ChildRun run;
  if (base::RunChild(base::Background(), spec, &run)) return false;
  // git ends its output with a newline, which would otherwise make the comparison fail.
  return base::TrimWhiteSpace(run.out) == PilotCommit();
}

std::string LocalModelSnapshotDir(const std::string& name) {
  struct Model {
    const char* name;
    const char* repo;
    const char* revision;
  };
  static const Model models[] = {
      {"flux2-klein-4b", "mlx-community/FLUX.2-Klein-4B-4bit", "1cebb9b45c21ece14a42615b16bf5fa4de9b56da"},
      {"flux2-klein-9b", "mlx-community/flux2-klein-9b-8bit", "07c85fd971952e5959a9314f4f2da446ff1b59b2"},
  };
  for (const Model& m : models) {
    // Points at one fixed revision: the repository's cache folder, then "snapshots", then the
    // revision. The path is only composed, not checked on disk.
    if (name == m.name) return base::filepath::Join({hubDir(), ModelCacheDirName(m.repo), "snapshots", m.revision});
  }
  return "";
}

}  // namespace zarnud::localservices

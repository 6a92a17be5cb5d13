/*
 * Loads, normalises and saves one JSON settings file, and derives folders, a tool path and a
 * display label from the loaded values. A load reads and parses the text, fills blanks, then
 * replaces unknown names; when the file does not exist it goes through the save path to create it.
 * A save normalises the caller's object, makes the folder and takes the lock, and only then reads
 * the members to keep, so that reading, writing the temporary and renaming form one step for
 * whoever honours the lock. Errors are wrapped with the stage that failed on their way up.
 */
#include "zarnu-tui/internal/config/config.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>

#include "base/fileio.h"
#include "base/filelock.h"
#include "base/filepath.h"
#include "base/format.h"
#include "base/fsys.h"
#include "base/homedir.h"
#include "base/lookpath.h"
#include "base/mkdirall.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "tolqprotocol/store/atomic.h"

namespace tui::config {

namespace {

// "~" alone is the home folder, "~/rest" the home folder joined with rest;
// any other path is used as given, trimmed of surrounding white space.
base::Result<std::string> expandUserPath(std::string_view path) {
  // Trimming comes first, so a path of nothing but white space comes back empty, which the load
  // and the save both refuse. A form such as "~c/x" is not expanded here and is returned as it
  // stands.
  std::string trimmed(base::TrimWhiteSpace(path));
  if (trimmed != "~" && trimmed.rfind("~/", 0) != 0) return trimmed;
  base::Result<std::string> home = base::homedir::Get();
  if (!home.ok()) return base::Errorf("failed to resolve home directory: %w", home.error());
  if (trimmed == "~") return *home;
  return base::filepath::Join({*home, trimmed.substr(2)});
}

bool isBlank(std::string_view s) { return base::TrimWhiteSpace(s).empty(); }

// Fills the defaults a loaded file may lack: a blank provider and a blank
// overwrite policy.
base::Error applyDefaults(domain::Config* config) {
  // The defaults are resolved before anything is known to be blank, so a load needs the home
  // folder even for a complete file. The projects root is not filled in: a file without one loads
  // with an empty root.
  base::Result<domain::Config> defaults = DefaultConfig();
  if (!defaults.ok()) return base::Errorf("failed to resolve config defaults: %w", defaults.error());
  if (isBlank(config->provider)) config->provider = defaults->provider;
  if (isBlank(config->overwrite_policy)) config->overwrite_policy = defaults->overwrite_policy;
  return base::Error();
}

// The members of the file at path that the terminal UI does not own. A
// missing or empty file, and one that holds no JSON object, keeps nothing;
// a file that exists but cannot be read is an error, so that a save never
// drops what it could not see.
base::Result<std::map<std::string, jsonx::RawValue>> keptMembers(const std::string& path) {
  std::map<std::string, jsonx::RawValue> members;
  base::Result<std::string> text = base::ReadFile(path);
  if (!text.ok()) {
    if (base::Is(text.error(), base::ErrNotExist())) return members;
    return text.error();
  }
  // An error converts to true, so this branch is the failed parse. It returns a new empty map
  // instead of members, which a failed parse may have partly filled.
  if (jsonx::Unmarshal(*text, &members)) return std::map<std::string, jsonx::RawValue>{};
  for (std::string_view owned :
       {"provider", "model", "projects_root", "zarnu_tools_path", "overwrite_policy", "onboarding_complete"}) {
    // composeConfig writes the owned keys itself. Left in the map they would appear twice, and a
    // model that was just emptied would come back from the old file.
    members.erase(std::string(owned));
  }
  return members;
}

// The file's text: the owned keys in their order, then the kept members.
base::Result<std::string> composeConfig(const domain::Config& config,
                                        const std::map<std::string, jsonx::RawValue>& kept) {
  std::string out;
  jsonx::EncodeOptions options;
  options.indent = "  ";
  jsonx::Writer w(&out, options);
  w.BeginObject();
  w.Key("provider");
  w.String(config.provider);
  if (!config.model.empty()) {
    w.Key("model");
    w.String(config.model);
  }
  w.Key("projects_root");
  w.String(config.projects_root);
  if (!config.zarnu_tools_path.empty()) {
    w.Key("zarnu_tools_path");
    w.String(config.zarnu_tools_path);
  }
  if (!config.overwrite_policy.empty()) {
    w.Key("overwrite_policy");
    w.String(config.overwrite_policy);
  }
  w.Key("onboarding_complete");
  w.Bool(config.onboarding_complete);
  // The map iterates in byte order, so "Alpha" comes before "features". Raw passes on each value's
  // own text, so the members inside a value keep the order they had in the file.
  for (const auto& [name, value] : kept) {
    w.Key(name);
    w.Raw(value.text);
  }
  w.EndObject();
  if (w.failed()) return w.error();
  return out;
}

// Writes bytes to temp (mode 0600, synced, closed); removes it on failure.
base::Error writeTemp(const std::string& temp, const std::string& bytes) {
  // O_TRUNC lets a temporary left by an interrupted save be reused instead of blocking the next
  // one.
  base::Result<base::File> opened = base::Fs().Open(temp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!opened.ok()) return opened.error();
  base::File file = *opened;
  // The mode given to Open counts only when the file is created; a leftover temporary would keep
  // its old mode. Setting it before the first byte means the contents are not written under wider
  // permissions.
  base::Error err = base::Fs().Chmod(file, 0600);
  if (!err) err = base::Fs().WriteAll(file, bytes);
  base::Fs().Step("config.written");
  // The bytes have to reach the disk before the caller renames the file; otherwise a power loss
  // could leave the final name on incomplete contents.
  if (!err) err = base::Fs().Sync(file);
  // Closing happens after a failed step too, so the descriptor is not leaked. Its error is
  // reported only when no earlier step failed.
  base::Error closed = base::Fs().Close(file);
  if (!err) err = closed;
  if (err) {
    base::Error removed = base::Fs().Remove(temp);
    (void)removed;
  }
  return err;
}

}  // namespace

base::Result<std::string> ZarnuConfigDir() {
  base::Result<std::string> home = base::homedir::Get();
  if (!home.ok()) return home.error();
  return base::filepath::Join({*home, ".zarnu"});
}

base::Result<std::string> ConfigFilePath() {
  base::Result<std::string> dir = ZarnuConfigDir();
  if (!dir.ok()) return dir.error();
  return base::filepath::Join({*dir, "config.json"});
}

// Builds the path only; the folder itself is made when ResolveProjectsDir is called with it.
base::Result<std::string> DefaultProjectsRoot() {
  base::Result<std::string> home = base::homedir::Get();
  if (!home.ok()) return home.error();
  return base::filepath::Join({*home, "zarnu", "projects"});
}

base::Result<domain::Config> DefaultConfig() {
  base::Result<std::string> root = DefaultProjectsRoot();
  if (!root.ok()) return root.error();
  domain::Config config;
  config.provider = std::string(kDefaultProvider);
  config.projects_root = *root;
  config.overwrite_policy = std::string(kDefaultOverwritePolicy);
  return config;
}

base::Result<domain::Config> LoadConfig(const base::Context& ctx) {
  base::Result<std::string> path = ConfigFilePath();
  if (!path.ok()) return base::Errorf("failed to determine config path: %w", path.error());
  return LoadConfigFromPath(ctx, *path);
}

base::Result<domain::Config> LoadConfigFromPath(const base::Context& ctx, const std::string& path) {
  if (base::Error err = ctx.Err()) return err;
  base::Result<std::string> expanded = expandUserPath(path);
  if (!expanded.ok()) return base::Errorf("failed to expand config path: %w", expanded.error());
  if (expanded->empty()) return base::Error::New("config path is empty");
  base::Result<std::string> text = base::ReadFile(*expanded);
  // A missing file is the one read failure that leads to defaults. Other failures go on to the
  // error below, so an existing but unreadable file is not replaced.
  if (!text.ok() && base::Is(text.error(), base::ErrNotExist())) {
    base::Result<domain::Config> defaults = DefaultConfig();
    if (!defaults.ok()) return base::Errorf("failed to create default config: %w", defaults.error());
    if (base::Error err = SaveConfigToPath(ctx, *expanded, &*defaults)) {
      std::fputs(base::Sprintf("Warning: could not save config at %s: %v\n", *expanded, err).c_str(), stderr);
    }
    return defaults;
  }
  if (!text.ok()) return base::Errorf("failed to load config from %s: %w", *expanded, text.error());
  domain::Config config;
  if (base::Error err = jsonx::Unmarshal(*text, &config)) {
    return base::Errorf("failed to load config from %s: failed to parse config: %w", *expanded, err);
  }
  if (base::Error err = applyDefaults(&config)) {
    return base::Errorf("failed to load config from %s: %w", *expanded, err);
  }
  // Catches names that are not blank but unknown: "OpenAI" passes applyDefaults untouched and
  // becomes "ollama" here. The change is in memory; the file keeps its text until the next save.
  ValidateConfig(&config);
  return config;
}

// Without a home folder this returns before SaveConfigToPath runs, so *config is then not
// normalised.
base::Error SaveConfig(const base::Context& ctx, domain::Config* config) {
  base::Result<std::string> path = ConfigFilePath();
  if (!path.ok()) return base::Errorf("failed to determine config path: %w", path.error());
  return SaveConfigToPath(ctx, *path, config);
}

base::Error SaveConfigToPath(const base::Context& ctx, const std::string& path, domain::Config* config) {
  // Comes before the checks that can fail, so the caller's object is normalised even when the save
  // returns an error, an ended context included.
  ValidateConfig(config);
  if (base::Error err = ctx.Err()) return err;
  base::Result<std::string> expanded = expandUserPath(path);
  if (!expanded.ok()) return base::Errorf("failed to expand config path: %w", expanded.error());
  if (expanded->empty()) return base::Error::New("config path is empty");
  const std::string& target = *expanded;
  std::string dir = base::filepath::Dir(target);
  // The lock file lies beside the target, so the folder must exist before the lock can be taken.
  if (base::Error err = base::MkdirAll(dir, 0700)) return base::Errorf("failed to create config directory: %w", err);

  base::Result<base::FileLockRelease> lock = base::LockFileExclusive(target + ".lock");
  if (!lock.ok()) return base::Errorf("failed to save config: lock %s.lock: %w", target, lock.error());
  // Releases the lock on every return below. It refers to the release function inside lock, which
  // is declared earlier and therefore destroyed later.
  struct Unlock {
    base::FileLockRelease& release;
    ~Unlock() { release(); }
  } unlock{*lock};

  // Must be read with the lock held: a member read earlier could be out of date by the rename, and
  // another process's change would be undone.
  base::Result<std::map<std::string, jsonx::RawValue>> kept = keptMembers(target);
  if (!kept.ok()) return base::Errorf("failed to save config: %w", kept.error());
  base::Result<std::string> bytes = composeConfig(*config, *kept);
  if (!bytes.ok()) return base::Errorf("failed to marshal config: %w", bytes.error());
  // A fixed name is enough because the lock admits one saver at a time. Lying in the target's
  // folder, the temporary can replace it by a plain rename.
  std::string temp = target + ".tmp";
  if (base::Error err = writeTemp(temp, *bytes)) return base::Errorf("failed to write temp config: %w", err);
  base::Fs().Step("config.beforeRename");
  if (base::Error err = base::Fs().Rename(temp, target)) {
    base::Error removed = base::Fs().Remove(temp);
    (void)removed;
    return base::Errorf("failed to save config: %w", err);
  }
  // The rename is durable once the folder is; a folder that cannot be
  // opened for its sync does not undo the replacement.
  base::Error synced = tolq::syncDir(dir);
  (void)synced;
  return base::Error();
}

// Changes these two fields only: a model configured for a refused provider stays. Nothing is
// trimmed, so " openai" is unknown too.
void ValidateConfig(domain::Config* config) {
  if (!base::OneOf(config->overwrite_policy, kOverwritePolicies)) {
    config->overwrite_policy = std::string(kDefaultOverwritePolicy);
  }
  if (!base::OneOf(config->provider, kProviders)) config->provider = std::string(kDefaultProvider);
}

base::Result<std::string> ResolveProjectsDir(const domain::Config& config) {
  if (config.projects_root.empty()) return base::Error::New("projects directory is empty");
  std::string dir = config.projects_root;
  if (dir[0] == '~') {
    base::Result<std::string> home = base::homedir::Get();
    if (!home.ok()) return base::Errorf("failed to get home directory: %w", home.error());
    // Drops just the tilde, so "~" gives the home folder, "~/a/b" gives a/b inside it and, unlike
    // in expandUserPath, "~c" gives the folder c inside it.
    dir = base::filepath::Join({*home, dir.substr(1)});
  }
  if (base::Error err = base::MkdirAll(dir, 0755)) return base::Errorf("failed to create projects directory: %w", err);
  return dir;
}

base::Result<std::string> ResolveCLIPath(const domain::Config& config) {
  // Lstat examines the entry itself without following a link, and nothing checks that it can be
  // executed. The path is returned as configured, with no trimming and no "~" expansion.
  if (!config.zarnu_tools_path.empty() && base::Fs().Lstat(config.zarnu_tools_path).ok()) {
    return config.zarnu_tools_path;
  }
  base::Result<std::string> found = base::LookPath("zarnu-tools");
  if (!found.ok()) return base::Errorf("zarnu-tools not found in PATH and no override configured: %w", found.error());
  return found;
}

std::string_view DefaultModelForProvider(std::string_view provider) {
  // Built once on first use and never freed, so lookups stay valid during program exit. The
  // returned views point at string literals, not into the caller's argument.
  static const auto* models = new std::map<std::string_view, std::string_view>{
      {"openai", "gpt-4o-mini"},
      {"ollama", "qwen3"},
      {"anthropic", "claude-3-5-sonnet-20241022"},
      {"mistral", "open-mistral-nemo-2407"},
      {"groq", "qwen/qwen3-32b"},
      {"lmstudio", "qwen/qwen3-8b"},
      {"gemini", "gemini-2.0-flash"},
      {"elevenlabs", "eleven_multilingual_v2"},
      {"voicebox", "Qwen/Qwen3-TTS"},
      {"polly", "neural"},
      {"suno", "suno-v4"},
      {"nanobanana", "nanobanana-v1"},
  };
  auto it = models->find(provider);
  return it == models->end() ? std::string_view() : it->second;
}

// Works on a config that was never validated, since each value has its own fallback. Provider "
// openai " without a model gives "provider openai, model gpt-4o-mini"; "mock" has no entry in the
// table, so its model reads "default".
std::string ActiveAIConfigLabel(const domain::Config& config) {
  std::string provider(base::TrimWhiteSpace(config.provider));
  if (provider.empty()) provider = "ollama";
  std::string model(base::TrimWhiteSpace(config.model));
  if (model.empty()) model = std::string(DefaultModelForProvider(provider));
  if (model.empty()) model = "default";
  return "provider " + provider + ", model " + model;
}

}  // namespace tui::config

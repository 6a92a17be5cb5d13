// The user's configuration file, ~/.zarnu/config.json, as the terminal UI
// sees it: a domain::Config with defaults filled in and the provider and the
// overwrite policy normalised. The daemon keeps its own settings in the same
// file; the terminal UI owns six keys ("provider", "model",
// "projects_root", "zarnu_tools_path", "overwrite_policy",
// "onboarding_complete") and a save keeps every other member as it finds
// it. A save runs under the daemon's lock file "<path>.lock"
// (base/filelock.h), so a daemon write cannot land between its read and its
// rename, and replaces the file through a synced temporary "<path>.tmp".
//
// Nothing here holds state; every function is safe from several threads and
// processes.
//
//   base::Result<domain::Config> cfg = config::LoadConfig(ctx);
//   if (!cfg.ok()) return cfg.error();
//   cfg->model = "";
//   if (base::Error err = config::SaveConfig(ctx, &*cfg)) ...;   // "model" leaves the file
#ifndef ZARNU_TUI_INTERNAL_CONFIG_CONFIG_H_
#define ZARNU_TUI_INTERNAL_CONFIG_CONFIG_H_

#include <array>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "zarnu-tui/internal/domain/types.h"

namespace tui::config {

// The provider a configuration without one uses.
inline constexpr std::string_view kDefaultProvider = "ollama";
// The overwrite policy a configuration without one uses.
inline constexpr std::string_view kDefaultOverwritePolicy = "prompt";

// The providers a configuration may name; comparison is exact.
inline constexpr std::array<std::string_view, 13> kProviders = {
    "anthropic",  "elevenlabs", "gemini", "groq",  "lmstudio", "mistral",  "mock",
    "nanobanana", "ollama",     "openai", "polly", "suno",     "voicebox",
};

// The overwrite policies a configuration may name.
inline constexpr std::array<std::string_view, 3> kOverwritePolicies = {"prompt", "overwrite", "rename"};

// The home folder joined with ".zarnu".
base::Result<std::string> ZarnuConfigDir();
// ZarnuConfigDir joined with "config.json".
base::Result<std::string> ConfigFilePath();

// The home folder joined with "zarnu" and "projects".
base::Result<std::string> DefaultProjectsRoot();

// Provider "ollama", overwrite policy "prompt", DefaultProjectsRoot, the rest
// empty; fails only when the home folder cannot be found.
base::Result<domain::Config> DefaultConfig();

// LoadConfigFromPath on ConfigFilePath ("failed to determine config path:
// ..." without a home folder).
base::Result<domain::Config> LoadConfig(const base::Context& ctx);

// Reads the configuration at path ("~" and "~/..." expanded). A missing file
// gives DefaultConfig, which is saved there (a failed save only prints
// "Warning: could not save config at <path>: <error>" on standard error).
// Other failures read "failed to load config from <path>: ...", among them
// "failed to parse config: ..." for text the strict JSON reader refuses.
// A blank provider or overwrite policy gets its default, then ValidateConfig
// runs.
base::Result<domain::Config> LoadConfigFromPath(const base::Context& ctx, const std::string& path);

// SaveConfigToPath on ConfigFilePath.
base::Error SaveConfig(const base::Context& ctx, domain::Config* config);

// Normalises *config (ValidateConfig) and writes it to path: the six owned
// keys first, in the order above ("model" and "zarnu_tools_path" left out
// when empty), then the members of the existing file that it does not own,
// in byte order of their names, indented by two spaces, without a final
// line end. The folder is made with mode 0700; the file gets mode 0600. A
// failed save leaves the old file in place. Failures: "failed to create
// config directory: ...", "failed to save config: lock <path>.lock: ..."
// (the lock is tried at once, then every 10 ms for 2 s), "failed to save
// config: ..." for an existing file that cannot be read or a failed rename,
// "failed to marshal config: ...", "failed to write temp config: ...".
base::Error SaveConfigToPath(const base::Context& ctx, const std::string& path, domain::Config* config);

// An overwrite policy outside kOverwritePolicies becomes "prompt", a provider
// outside kProviders (the empty one included) becomes "ollama".
void ValidateConfig(domain::Config* config);

// The projects folder of config, made with its parents (mode 0755) when
// missing: a root beginning with "~" is taken inside the home folder.
// "projects directory is empty" for an empty root.
base::Result<std::string> ResolveProjectsDir(const domain::Config& config);

// The configured zarnu_tools_path when something exists there, else
// "zarnu-tools" found on PATH; "zarnu-tools not found in PATH and no
// override configured: ..." otherwise.
base::Result<std::string> ResolveCLIPath(const domain::Config& config);

// The model a provider uses when none is configured; empty for a provider
// without one ("mock" among them).
std::string_view DefaultModelForProvider(std::string_view provider);

// "provider <p>, model <m>": the configured provider trimmed (or "ollama")
// and model trimmed (or the provider's default, or "default").
std::string ActiveAIConfigLabel(const domain::Config& config);

}  // namespace tui::config

#endif  // ZARNU_TUI_INTERNAL_CONFIG_CONFIG_H_

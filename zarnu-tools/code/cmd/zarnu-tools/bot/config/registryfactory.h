// Where the bot's guarded routes find a prompt directory on disk, and the
// caching factory that loads a file-system prompt registry from it. The
// search: ZARNU_PROMPTS_DIR (trimmed, untested) when set; else the first
// existing directory of the user's ~/.zarnu/prompts and
// ~/.local/share/zarnu-tools/prompts, an upward search for
// "code/src/bot/prompts" from the working directory, "prompts" under it, an
// upward search from the program's directory, "code/src/bot/prompts" under
// the program's directory, its parent and grandparent, and the relative
// "code/src/bot/prompts"; when none exists, the home default (even though it
// does not exist) or that relative path. The build places a copy of the
// shipped prompt tree where the upward search from the program finds it.
// The factory's cache only grows; safe from several threads.
//
//   DefaultRegistryFactory f;
//   auto reg = f.LoadRegistry(ctx, resolvePromptRegistryPath());
#ifndef TOOLS_BOTCMD_CONFIG_REGISTRYFACTORY_H_
#define TOOLS_BOTCMD_CONFIG_REGISTRYFACTORY_H_

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/src/bot/registry.h"

namespace tools::botcmd::config {

class RegistryFactory {
 public:
  virtual ~RegistryFactory() = default;
  virtual base::Result<std::shared_ptr<tools::bot::PromptRegistry>> LoadRegistry(const base::Context& ctx,
                                                                                 const std::string& path) = 0;
};

// Loads a file-system prompt registry per directory once and keeps it.
// Errors: "registry path cannot be empty", "registry path does not exist:
// %s", "failed to access registry path: %w", "failed to load registry from
// %s: %w"; a failed load caches nothing.
class DefaultRegistryFactory : public RegistryFactory {
 public:
  base::Result<std::shared_ptr<tools::bot::PromptRegistry>> LoadRegistry(const base::Context& ctx,
                                                                         const std::string& path) override;

 private:
  std::mutex cacheMutex_;
  std::map<std::string, std::shared_ptr<tools::bot::PromptRegistry>> cache_;
};

// What the search reads of the process; an absent or blank field is not
// known.
struct PromptDirInputs {
  std::string prompts_dir_env;  // ZARNU_PROMPTS_DIR
  std::string home;             // the user's home directory
  std::string working_dir;
  std::string program_path;  // the running program
};

// The inputs of this process: the environment, $HOME, the working directory
// and /proc/self/exe.
PromptDirInputs ProcessPromptDirInputs();

// The answer of the search for inputs: the directory, and whether it is one
// the search found (or ZARNU_PROMPTS_DIR named) rather than the home default
// or the relative path it falls back to when no candidate exists.
struct PromptDirSearch {
  std::string path;
  bool found = false;
};
PromptDirSearch searchPromptRegistryPath(const PromptDirInputs& in);

// The prompt directory for inputs (the search's path); never fails.
std::string resolvePromptRegistryPath(const PromptDirInputs& in);
// The prompt directory of this process.
std::string resolvePromptRegistryPath();

// home/.zarnu/prompts, or empty when home is blank.
std::string defaultGlobalPromptDir(const std::string& home);

// The first "code/src/bot/prompts" directory under start or one of its
// ancestors, up to the root.
std::optional<std::string> findPromptDirFrom(const std::string& start);

}  // namespace tools::botcmd::config

#endif  // TOOLS_BOTCMD_CONFIG_REGISTRYFACTORY_H_

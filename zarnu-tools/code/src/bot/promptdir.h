// Where the prompt catalogue is read from: the folder named by
// ZARNU_PROMPTS_DIR when it is an existing directory, else the embedded
// prompt tree written once per process into the user's cache folder
// ("zarnu-tools/prompts@<16 hex digits of the fingerprint>"), or into a
// private "zarnu-prompts-" folder of the temporary folder when the cache
// cannot be used. An existing cache copy is used only when the parent and
// the target are real directories owned by this user and not writable by
// group or others, and registry.json is this user's regular file; otherwise
// a copy could have been planted by someone else. Safe from several threads:
// the process-wide materialisation runs once and every caller gets its
// answer.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_PROMPTDIR_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_PROMPTDIR_H_

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"
#include "zarnu-tools/code/src/bot/fsregistry.h"
#include "zarnu-tools/code/src/bot/prompts/embedded.h"

namespace tools::bot {

// Where a materialisation writes.
struct MaterializeOptions {
  // The user's cache folder; empty means it cannot be determined.
  std::string cache_root;
  // The system's temporary folder (for the fallback and the throwaway copy).
  std::string temp_root;
  // The tree to write; null means the embedded one.
  const prompts::Tree* tree = nullptr;
  // The user whose cache copy is trusted; -1 means this process's effective
  // user (tests name another).
  uid_t owner = static_cast<uid_t>(-1);
};

// The options of this process: $XDG_CACHE_HOME, else $HOME/.cache; $TMPDIR,
// else /tmp.
MaterializeOptions DefaultMaterializeOptions();

// One materialisation (not remembered): the path of a complete prompt tree,
// or an error.
base::Result<std::string> MaterializePrompts(const MaterializeOptions& options);

// Remembers the first answer of MaterializePrompts for its options; every
// later call returns it.
class PromptsMaterializer {
 public:
  explicit PromptsMaterializer(MaterializeOptions options) : options_(std::move(options)) {}
  base::Result<std::string> Dir();

 private:
  MaterializeOptions options_;
  std::once_flag once_;
  std::unique_ptr<base::Result<std::string>> answer_;
};

// The materialised embedded tree of this process (computed once).
base::Result<std::string> EmbeddedPromptsDir();

// The environment variable name with surrounding white space removed;
// empty when unset.
std::string EnvTrimmed(const char* name);

// ZARNU_PROMPTS_DIR with surrounding white space removed; may be empty.
std::string PromptsDirOverride();

// The file-system registry over the override directory when it names an
// existing directory, else over the materialised embedded tree (2999
// "failed to materialize embedded prompts" when that fails).
base::Result<std::shared_ptr<FileSystemPromptRegistry>> OpenPromptRegistry();

}  // namespace tools::bot

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_PROMPTDIR_H_

// The production dependency table of the bot commands, made once per
// process by the front end and put into every command context by the router:
// providers open through the provider factory, the prompt registry from
// ZARNU_PROMPTS_DIR or the embedded prompt tree, default models from the
// process's provider configuration store. The key resolver stays absent, so
// keys come from the credential resolver. Stateless; safe from several
// threads.
#ifndef TOOLS_BOTCMD_DEPENDENCIES_H_
#define TOOLS_BOTCMD_DEPENDENCIES_H_

#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/command.h"

namespace tools::botcmd {

// A new production table.
std::shared_ptr<commands::Dependencies> NewDependencies();

// OpenProvider of the bot library; failure "open provider %q: %w".
base::Result<std::shared_ptr<commands::providers::Provider>> botOpenProvider(const base::Context& ctx,
                                                                             const std::string& provider,
                                                                             const std::string& api_key,
                                                                             const std::string& model);

// A package directory, or a path ending in ".tolq" in any case, opened as
// an in-memory graph with its story id; anything else is 2999 "unsupported
// file type: %s (expected TOLQ package directory)" with the lower-cased
// extension. A store whose story cannot be found is closed. Failures are
// wrapped "botOpenScreenplayStorage: %w".
base::Result<commands::OpenedStorage> botOpenScreenplayStorage(const base::Context& ctx, const std::string& path);

// The package as an in-memory graph (3006 "failed to open memory storage"
// with the cause), with its stored scene analyses added when its story id
// can be read.
base::Result<std::shared_ptr<commands::storage::Storage>> botOpenStorage(const base::Context& ctx,
                                                                         const std::string& path);

// The id of the first Story node: 3003 "failed to query story" with the
// cause, 3003 "no story found in database".
base::Result<std::string> botGetStoryID(const base::Context& ctx, commands::storage::Storage& store);

// OpenPromptRegistry of the bot library; failure "open prompt registry: %w".
base::Result<std::shared_ptr<tools::bot::PromptRegistry>> botOpenPromptRegistry();

}  // namespace tools::botcmd

#endif  // TOOLS_BOTCMD_DEPENDENCIES_H_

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

// OpenPromptRegistry of the bot library; failure "open prompt registry: %w".
base::Result<std::shared_ptr<tools::bot::PromptRegistry>> botOpenPromptRegistry();

}  // namespace tools::botcmd

#endif  // TOOLS_BOTCMD_DEPENDENCIES_H_

// The steps the three single analyses share: their flags with the package
// path and the entity id, and the skip of an entity that already has a
// document (the info line and, with --json, the stored document exactly as
// stored, compact and without a run id, and a newline on the command's
// output; a stored document that cannot be read prints nothing).
//
//   base::Result<analysisFlags> f = parseSingleAnalysisArgs("analyze-scene", args);
//   return handleSkip(ctx, cc, *log, store, "scene", id, "Scene ... already analyzed. ...", json);
#ifndef TOOLS_BOTCMD_COMMANDS_SINGLESTEPS_H_
#define TOOLS_BOTCMD_COMMANDS_SINGLESTEPS_H_

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/command.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/session.h"
#include "zarnu-tools/code/src/bot/analysisstore.h"

namespace tools::botcmd::commands {

// The flags of name with at least two positionals (package path, id).
// Errors wrapped "Execute: %w": the flag errors, 2999 "screenplay path and
// entity ID required".
base::Result<analysisFlags> parseSingleAnalysisArgs(const std::string& name, const std::vector<std::string>& args);

// Logs message at info level; with json writes the stored document of kind
// and id. Always succeeds.
base::Error handleSkip(const base::Context& ctx, const CommandContext& cc, logging::Logger& log,
                       const tools::bot::AnalysisStore& store, const std::string& kind, const std::string& id,
                       const std::string& message, bool json);

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_SINGLESTEPS_H_

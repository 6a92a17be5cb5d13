// The skip of a single analysis whose entity already has a document: the
// info line and, with --json, the stored document exactly as stored
// (compact, without a run id) and a newline, on the command's output. A
// stored document that cannot be read prints nothing; the skip succeeds.
//
//   return handleSkip(ctx, cc, *log, store, "scene", id, "Scene ... already analyzed. ...", json);
#ifndef TOOLS_BOTCMD_COMMANDS_SKIP_H_
#define TOOLS_BOTCMD_COMMANDS_SKIP_H_

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/command.h"
#include "zarnu-tools/code/src/bot/analysisstore.h"

namespace tools::botcmd::commands {

// Logs message at info level; with json writes the stored document of kind
// and id. Always succeeds.
base::Error handleSkip(const base::Context& ctx, const CommandContext& cc, logging::Logger& log,
                       const tools::bot::AnalysisStore& store, const std::string& kind, const std::string& id,
                       const std::string& message, bool json);

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_SKIP_H_

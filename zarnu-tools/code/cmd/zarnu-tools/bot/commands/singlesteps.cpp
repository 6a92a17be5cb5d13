/*
 * Checks the positionals of a single analysis on top of the shared flag parser, and answers an
 * analysis that is skipped. Both prefix or swallow errors here, so callers return the result as it
 * is.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/singlesteps.h"

#include "base/format.h"
#include "zarnu-tools/code/src/bot/errors/boterror.h"

namespace tools::botcmd::commands {

base::Result<analysisFlags> parseSingleAnalysisArgs(const std::string& name, const std::vector<std::string>& args) {
  base::Result<analysisFlags> parsed = parseAnalysisFlags(name, args);
  if (!parsed.ok()) return base::Errorf("Execute: %w", parsed.error());
  // One positional is refused and two pass; a third also passes and stays in Positionals.
  if (parsed->Positionals.size() < 2) {
    namespace errors = tools::bot::errors;
    return base::Errorf("Execute: %w",
                        errors::NewBotError(errors::kCodeGeneral, "screenplay path and entity ID required"));
  }
  return parsed;
}

base::Error handleSkip(const base::Context& ctx, const CommandContext& cc, logging::Logger& log,
                       const tools::bot::AnalysisStore& store, const std::string& kind, const std::string& id,
                       const std::string& message, bool json) {
  log.Info(message);
  if (!json) return {};
  base::Result<std::optional<std::string>> doc = store.ReadAnalysisResult(ctx, kind, id);
  // A failed read, an absent document and an empty one all end as a successful skip without
  // output.
  if (!doc.ok() || !*doc || (*doc)->empty()) return {};
  std::shared_ptr<logging::Writer> out = cc.Writer ? cc.Writer : processStdout();
  (void)out->Write(**doc + "\n");
  return {};
}

}  // namespace tools::botcmd::commands

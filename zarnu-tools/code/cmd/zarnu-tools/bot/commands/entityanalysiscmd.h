// The analyze-character and analyze-location commands: analyse one
// character or one place of a package with a model and store the analysis
// document with its entity provenance, skipping an entity that already has
// one unless forced, and refusing while the package's scene analyses are
// missing or stale unless told to go on (--allow-incomplete). The analysis
// is also saved into the run's in-memory graph, and printed as the console
// report or as JSON. The daemon runs both as child jobs with --json and
// JSON log lines. Main thread only.
//
//   CharacterAnalysisCommand cmd(cc, {"--json", "story.tolq", "character_01…"});
//   base::Error err = cmd.Execute(ctx, options);
#ifndef TOOLS_BOTCMD_COMMANDS_ENTITYANALYSISCMD_H_
#define TOOLS_BOTCMD_COMMANDS_ENTITYANALYSISCMD_H_

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/command.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/session.h"
#include "zarnu-tools/code/src/bot/analyzers/analyzers.h"

namespace tools::botcmd::commands {

class CharacterAnalysisCommand : public Command {
 public:
  CharacterAnalysisCommand(CommandContext cc, std::vector<std::string> args)
      : cc_(std::move(cc)), args_(std::move(args)) {}
  // Reads Force of the options. Errors: flag and argument refusals (2999)
  // behind "Execute: ", 3008 "invalid character ID: %s" unwrapped, the
  // session's errors unchanged, the readiness refusal unchanged, everything
  // else behind "Execute: ".
  base::Error Execute(const base::Context& ctx, const CommandOptions& options) override;

 private:
  CommandContext cc_;
  std::vector<std::string> args_;
};

class LocationAnalysisCommand : public Command {
 public:
  LocationAnalysisCommand(CommandContext cc, std::vector<std::string> args)
      : cc_(std::move(cc)), args_(std::move(args)) {}
  // As CharacterAnalysisCommand, with 3008 "invalid location ID: %s"; the
  // prompt registry is opened before the skip test, so a registry failure
  // also fails a skip.
  base::Error Execute(const base::Context& ctx, const CommandOptions& options) override;

 private:
  CommandContext cc_;
  std::vector<std::string> args_;
};

// The character analyzer's options in order: the prompt registry, the ties
// reasoning budget, the tie decider of the --provider value, the package
// path when it names an existing directory, the verbose sink with
// --verbose. The decider's error unchanged.
base::Result<std::vector<tools::bot::analyzers::CharacterAnalyzerOption>> characterAnalyzerOptions(
    const base::Context& ctx, const Dependencies& deps, const analysisFlags& flags,
    std::shared_ptr<tools::bot::PromptRegistry> prompts, std::shared_ptr<logging::Logger> log,
    const std::string& path);

// The location analyzer's: the prompt registry, the package path (always),
// the decider as mention decider, the verbose sink with --verbose.
base::Result<std::vector<tools::bot::analyzers::LocationAnalyzerOption>> locationAnalyzerOptions(
    const base::Context& ctx, const Dependencies& deps, const analysisFlags& flags,
    std::shared_ptr<tools::bot::PromptRegistry> prompts, std::shared_ptr<logging::Logger> log,
    const std::string& path);

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_ENTITYANALYSISCMD_H_

// bot analyze-all-characters and bot analyze-all-locations: every character
// (place) of a package analysed through the analyze-all engine, after the
// first-pass readiness gate, in the order the entity registry lists them.
// Each analysis is stamped with entity provenance built from what it read:
// the fingerprints of its scenes' analyses as the record read them, not as
// the package holds them once the calls are over. Entities with no scene
// and no line that speaks of them are skipped for lack of evidence.
//
//   AnalyzeAllCharactersCommand cmd(cc, args);
//   base::Error err = cmd.Execute(ctx, options);  // may be a NotReadyError
#ifndef TOOLS_BOTCMD_COMMANDS_ALLENTITIES_H_
#define TOOLS_BOTCMD_COMMANDS_ALLENTITIES_H_

#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/analyzeall.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/command.h"

namespace tools::botcmd::commands {

class AnalyzeAllCharactersCommand : public Command {
 public:
  AnalyzeAllCharactersCommand(CommandContext cc, std::vector<std::string> args)
      : cc_(std::move(cc)), args_(std::move(args)) {}
  // "Execute: %w" around a flag failure; the gate's refusal and the engine's
  // error unchanged.
  base::Error Execute(const base::Context& ctx, const CommandOptions& options) override;

 private:
  CommandContext cc_;
  std::vector<std::string> args_;
};

class AnalyzeAllLocationsCommand : public Command {
 public:
  AnalyzeAllLocationsCommand(CommandContext cc, std::vector<std::string> args)
      : cc_(std::move(cc)), args_(std::move(args)) {}
  base::Error Execute(const base::Context& ctx, const CommandOptions& options) override;

 private:
  CommandContext cc_;
  std::vector<std::string> args_;
};

entityConfig characterEntityConfig();
entityConfig locationEntityConfig();

// The registry's characters (places) in its listing order. "load
// characters: %w", "load locations: %w".
base::Result<std::vector<EntityRef>> loadCharacterEntities(const base::Context& ctx, RunDeps& run);
base::Result<std::vector<EntityRef>> loadLocationEntities(const base::Context& ctx, RunDeps& run);

// One character (place) with its entity provenance. "analyze character:
// %w", "analyze location: %w".
base::Result<AnalysisResult> analyzeCharacterEntity(const base::Context& ctx, RunDeps& run, const std::string& id,
                                                    const std::string& name, int64_t index, int64_t total);
base::Result<AnalysisResult> analyzeLocationEntity(const base::Context& ctx, RunDeps& run, const std::string& id,
                                                   const std::string& name, int64_t index, int64_t total);

// Skips a known character without dialogue that no scene shows or
// mentions; a failed count does not skip.
std::pair<bool, std::string> shouldSkipCharacter(RunDeps& run, const std::string& id, const std::string& name);
// Skips a place that cannot be read from any scene; a failed check does
// not skip.
std::pair<bool, std::string> shouldSkipLocation(RunDeps& run, const std::string& id, const std::string& name);

// The stale-entity hook for characters or locations against the current
// prompt prompt_id; what it cannot determine goes to the run's
// StalenessUndetermined.
std::function<std::vector<staleEntity>(RunDeps&, const std::vector<EntityRef>&)> staleEntitiesOfType(
    const std::string& kind, const std::string& prompt_id);

// The current id, version and hash of prompt_id from the run's prompt
// registry. "entityPromptFor: prompt registry does not support artifact
// provenance", "entityPromptFor: %w".
base::Result<tools::bot::PromptFingerprint> entityPromptFor(RunDeps& run, const std::string& prompt_id);

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_ALLENTITIES_H_

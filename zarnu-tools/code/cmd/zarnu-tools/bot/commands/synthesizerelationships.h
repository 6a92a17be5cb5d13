// The synthesize-relationships command: for every pair of characters who
// share scenes it asks the model for an account of their relationship and
// writes one synthesis file per pair under the package's
// analysis/relationships/synthesis folder; a pair sharing fewer scenes than
// the minimum weight gets a skip record instead, and a file already there
// stays unless --force is given. Pairs one after another on the caller's
// thread.
//
//   SynthesizeRelationshipsCommand cmd(cc, {"--min-weight", "3", "film.tolq"});
//   base::Error err = cmd.Execute(ctx, options);
#ifndef TOOLS_BOTCMD_COMMANDS_SYNTHESIZERELATIONSHIPS_H_
#define TOOLS_BOTCMD_COMMANDS_SYNTHESIZERELATIONSHIPS_H_

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/command.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/runflags.h"

namespace tools::botcmd::commands {

// The prompt texts of one model call.
struct relationshipPrompt {
  std::string userTemplate;
  std::string systemPrompt;  // empty when the registry has none
  std::string schema;        // empty when the registry has none
};

// The relationship-synthesis prompt of the run's registry, its system
// prompt (the one its entry names as "systemPromptKey", else
// "relationship") and the "relationship" schema. Errors: 2999 "prompt
// registry unavailable", 2999 "failed to load relationship prompt" with the
// registry's error.
base::Result<relationshipPrompt> relationshipPromptFor(const base::Context& ctx, const RunDeps& deps);

class SynthesizeRelationshipsCommand : public Command {
 public:
  SynthesizeRelationshipsCommand(CommandContext cc, std::vector<std::string> args)
      : cc_(std::move(cc)), args_(std::move(args)) {}
  // Errors: "Execute: %w" around the run-flag parser's and a failed write of
  // a synthesis file, the readiness refusal unchanged, 2999 "failed to load
  // screenplay.json", the prompt errors, "synthesize-relationships: %w"
  // around a failed read of the story model. A pair whose model call fails
  // is only logged.
  base::Error Execute(const base::Context& ctx, const CommandOptions& options) override;

 private:
  CommandContext cc_;
  std::vector<std::string> args_;
};

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_SYNTHESIZERELATIONSHIPS_H_

// The premise command: has a model write a package's logline and synopsis
// from the whole first pass into the package's info document. There is no
// deterministic premise, so a provider must be named; a premise already
// present is kept unless --force is given. Behind the same first-pass gate
// as the coverage report. One run per process, on the caller's thread.
//
//   PremiseCommand cmd(cc, {"--provider", "ollama", "film.tolq"});
//   base::Error err = cmd.Execute(ctx, options);
#ifndef TOOLS_BOTCMD_COMMANDS_PREMISE_H_
#define TOOLS_BOTCMD_COMMANDS_PREMISE_H_

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/command.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/coveragereport.h"
#include "zarnu-tools/code/src/bot/premise/premise.h"

namespace tools::botcmd::commands {

// The premise command's gate texts.
const firstPassGate& premiseGate();

// The premise prompt: 2999 "prompt registry unavailable" or 2999 "failed to
// load premise prompt", each with its cause.
base::Result<packagePrompt> premisePromptFor(const base::Context& ctx, const CommandContext* cc);

// The opened premise synthesizer, its model name and its closer.
struct openedPremiseSynthesizer {
  std::shared_ptr<tools::bot::premise::PromptSynthesizer> synthesizer;
  std::string model;
  providerCloser close;
};

class PremiseCommand : public Command {
 public:
  PremiseCommand(CommandContext cc, std::vector<std::string> args) : cc_(std::move(cc)), args_(std::move(args)) {}
  // Errors (2999 unless named): "failed to parse flags: %s", "tolq path
  // required", "--provider required: a premise is synthesized, and there is
  // no deterministic fallback", "screenplay.json not found at %s: %s", the
  // gate's refusal, the synthesizer's, "premise: %w" around Generate's,
  // "premise: write json: %w". The options are not read.
  base::Error Execute(const base::Context& ctx, const CommandOptions& options) override;

  // Resolves the key and model (the flags' first), loads the prompt and
  // opens the provider: the key resolver's error, the prompt's, or
  // "premise: open provider: %w".
  base::Result<openedPremiseSynthesizer> openSynthesizer(const base::Context& ctx, const std::string& provider,
                                                         const std::string& api_key, const std::string& model) const;

 private:
  CommandContext cc_;
  std::vector<std::string> args_;
};

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_PREMISE_H_

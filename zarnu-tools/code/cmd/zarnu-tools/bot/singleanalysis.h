// The router's wrappers of the three single analyses: each makes the
// command from its context and argument vector, runs it with the options
// received and wraps its error "scene analysis: %w", "character analysis:
// %w" or "location analysis: %w", the cause kept reachable so that a
// readiness refusal is still found by the front end.
//
//   sceneAnalysisCommand cmd(cc, options.Args);
//   base::Error err = cmd.Execute(ctx, options);
#ifndef TOOLS_BOTCMD_SINGLEANALYSIS_H_
#define TOOLS_BOTCMD_SINGLEANALYSIS_H_

#include <string>
#include <vector>

#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/command.h"

namespace tools::botcmd {

class sceneAnalysisCommand : public commands::Command {
 public:
  sceneAnalysisCommand(commands::CommandContext cc, std::vector<std::string> args)
      : cc_(std::move(cc)), args_(std::move(args)) {}
  base::Error Execute(const base::Context& ctx, const commands::CommandOptions& options) override;

 private:
  commands::CommandContext cc_;
  std::vector<std::string> args_;
};

class characterAnalysisCommand : public commands::Command {
 public:
  characterAnalysisCommand(commands::CommandContext cc, std::vector<std::string> args)
      : cc_(std::move(cc)), args_(std::move(args)) {}
  base::Error Execute(const base::Context& ctx, const commands::CommandOptions& options) override;

 private:
  commands::CommandContext cc_;
  std::vector<std::string> args_;
};

class locationAnalysisCommand : public commands::Command {
 public:
  locationAnalysisCommand(commands::CommandContext cc, std::vector<std::string> args)
      : cc_(std::move(cc)), args_(std::move(args)) {}
  base::Error Execute(const base::Context& ctx, const commands::CommandOptions& options) override;

 private:
  commands::CommandContext cc_;
  std::vector<std::string> args_;
};

}  // namespace tools::botcmd

#endif  // TOOLS_BOTCMD_SINGLEANALYSIS_H_

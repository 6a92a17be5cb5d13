/*
 * Forwards each run to a freshly built inner command and labels whatever goes wrong. The stored
 * context and arguments are passed without std::move, so the wrapper still holds them after a run.
 * A base::Error tests true when it carries a failure, so the if body is the failure path and the
 * empty return means success.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/singleanalysis.h"

#include "base/format.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/entityanalysiscmd.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/sceneanalysiscmd.h"

namespace tools::botcmd {

base::Error sceneAnalysisCommand::Execute(const base::Context& ctx, const commands::CommandOptions& options) {
  if (base::Error err = commands::SceneAnalysisCommand(cc_, args_).Execute(ctx, options)) {
    return base::Errorf("scene analysis: %w", err);
  }
  return {};
}

base::Error characterAnalysisCommand::Execute(const base::Context& ctx, const commands::CommandOptions& options) {
  if (base::Error err = commands::CharacterAnalysisCommand(cc_, args_).Execute(ctx, options)) {
    return base::Errorf("character analysis: %w", err);
  }
  return {};
}

base::Error locationAnalysisCommand::Execute(const base::Context& ctx, const commands::CommandOptions& options) {
  if (base::Error err = commands::LocationAnalysisCommand(cc_, args_).Execute(ctx, options)) {
    return base::Errorf("location analysis: %w", err);
  }
  return {};
}

}  // namespace tools::botcmd

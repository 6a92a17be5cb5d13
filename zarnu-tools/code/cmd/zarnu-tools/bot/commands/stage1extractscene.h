// The stage1-extract-scene command: the stage-one extraction of one scene,
// its claims committed to the package's stage-one ledger as pending records,
// then a short report of the committed change, a retry and what was
// dropped. The single-scene form of extract-entities; it needs a build that
// carries its source revision. Main thread only.
//
//   StageOneExtractSceneCommand cmd(cc, {"--provider", "mock", "film.tolq", "scene_01…"}, build);
//   base::Error err = cmd.Execute(ctx, options);
//   // "Stage 1 scene claims committed: change_… (sequence 4)\n"
#ifndef TOOLS_BOTCMD_COMMANDS_STAGE1EXTRACTSCENE_H_
#define TOOLS_BOTCMD_COMMANDS_STAGE1EXTRACTSCENE_H_

#include <string>
#include <vector>

#include "tolqprotocol/story/package_stage.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/command.h"
#include "zarnu-tools/code/src/bot/stage1/producer.h"

namespace tools::botcmd::commands {

class StageOneExtractSceneCommand : public Command {
 public:
  // build gives the producer version and the source revision.
  StageOneExtractSceneCommand(CommandContext cc, std::vector<std::string> args, tolq::PackageStageBuild build)
      : cc_(std::move(cc)), args_(std::move(args)), build_(std::move(build)) {}

  // Errors: "stage1-extract-scene flags: %w", "stage1-extract-scene needs
  // package path and scene ID", "stage1-extract-scene needs a build with
  // injected commit provenance", "resolve Stage 1 provider: %w", "open
  // Stage 1 provider: %w", "open Stage 1 prompt registry: %w", "open Stage
  // 1 presence decisions: %w", "open Stage 1 classification: %w",
  // "stage1-extract-scene: %w", "write Stage 1 scene result: %w".
  base::Error Execute(const base::Context& ctx, const CommandOptions& options) override;

 private:
  CommandContext cc_;
  std::vector<std::string> args_;
  tolq::PackageStageBuild build_;
};

// The report of one publication: the committed line, the retry line and
// one line per dropped relation and claim.
std::string stageOneSceneReport(const tools::bot::stage1::StageOneScenePublication& publication);

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_STAGE1EXTRACTSCENE_H_

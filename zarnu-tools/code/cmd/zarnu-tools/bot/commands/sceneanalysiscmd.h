// The analyze-scene command: analyses one scene of a package with a model,
// stores the analysis document with its provenance and prints the record as
// the console report or as JSON. The daemon runs it as the child of a scene
// job (--json --save --log-format json); the terminal UI runs it when the
// daemon is absent. A scene with a document is skipped unless forced. The
// recorded scene text is the text read before the analysis, so a re-import
// while the model works leaves the analysis stale, not current for text it
// never saw. Main thread only.
//
//   SceneAnalysisCommand cmd(cc, {"--json", "story.tolq", "scene_01…"});
//   base::Error err = cmd.Execute(ctx, options);
#ifndef TOOLS_BOTCMD_COMMANDS_SCENEANALYSISCMD_H_
#define TOOLS_BOTCMD_COMMANDS_SCENEANALYSISCMD_H_

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/allscenes.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/command.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/session.h"

namespace tools::botcmd::commands {

class SceneAnalysisCommand : public Command {
 public:
  SceneAnalysisCommand(CommandContext cc, std::vector<std::string> args) : cc_(std::move(cc)), args_(std::move(args)) {}
  // Reads Force and Verbose of the options. Errors: flag and argument
  // refusals (2999) behind "Execute: ", 3008 "invalid scene ID: %s"
  // unwrapped, the session's errors unchanged, everything later behind
  // "Execute: ".
  base::Error Execute(const base::Context& ctx, const CommandOptions& options) override;

 private:
  CommandContext cc_;
  std::vector<std::string> args_;
};

// Records an analysis: the scene must still be in the story order; the
// provenance is made from reading, what the analysis was given before it
// started; the analysis is saved into the session's graph (a failure is a
// warning, "Failed to save analysis to graph: %v") and written as the
// scene's document. Errors: "persistAndAudit: %w" around the position,
// then writeAnalysisPayload's.
base::Error persistAndAudit(const base::Context& ctx, analysisSession& session, logging::Logger& log,
                            const tools::bot::SceneAnalysis& analysis, const std::string& path,
                            const std::string& scene_id, const sceneInputsRead& reading);

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_SCENEANALYSISCMD_H_

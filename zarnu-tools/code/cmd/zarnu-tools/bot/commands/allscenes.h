// bot analyze-all-scenes: every scene of a package analysed in story order
// through the analyze-all engine, each stamped with what it read (its text,
// its prompt, the earlier analyses it consumed, its stage-one story data)
// and which model made it. The scene functions here also serve the single
// scene analysis and the relation extraction: the scene order, a scene's
// story position and inputs, its provenance and its document body.
//
//   AnalyzeAllScenesCommand cmd(cc, args);
//   base::Error err = cmd.Execute(ctx, options);
#ifndef TOOLS_BOTCMD_COMMANDS_ALLSCENES_H_
#define TOOLS_BOTCMD_COMMANDS_ALLSCENES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/analyzeall.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/command.h"

namespace tools::botcmd::commands {

class AnalyzeAllScenesCommand : public Command {
 public:
  AnalyzeAllScenesCommand(CommandContext cc, std::vector<std::string> args)
      : cc_(std::move(cc)), args_(std::move(args)) {}
  // "Execute: %w" around a flag failure; the engine's error unchanged.
  base::Error Execute(const base::Context& ctx, const CommandOptions& options) override;

 private:
  CommandContext cc_;
  std::vector<std::string> args_;
};

// The scene configuration of the engine.
entityConfig sceneEntityConfig();

// The run's scenes in story order: the sole composition's scene segments,
// else the scene query's order. Errors: "loadSceneEntities: %w" (registry),
// 2999 "failed to read the composition that holds scene order", "failed to
// load TOLQ package for scene query", "failed to query scenes".
base::Result<std::vector<EntityRef>> loadSceneEntities(const base::Context& ctx, RunDeps& run);

// The sole composition's scenes; found is false when the package has no
// single composition.
struct composedScenes {
  std::vector<EntityRef> scenes;
  bool found = false;
};
base::Result<composedScenes> composedSceneEntities(RunDeps& run);

// The registry's slugline of the scene, else its id.
std::string sceneName(RunDeps& run, const std::string& scene_id);

// What a scene analysis reads of the package before it starts: the scene's
// composed text, the ids of every earlier scene in story order and, for
// those with a recorded analysis, their fingerprints as read then.
struct sceneInputsRead {
  std::string text;
  std::vector<std::string> priorIDs;
  std::vector<tools::bot::PriorSceneRef> priorRead;
};
// Empty when the model cannot be read or index is past the end; the text
// alone is empty when the scene's content cannot be composed.
sceneInputsRead sceneInputs(const std::string& package_path, int64_t index);

// One scene of the run: the analysis with its story position, story id and
// provenance. "analyze scene: %w".
base::Result<AnalysisResult> analyzeOneScene(const base::Context& ctx, RunDeps& run, const std::string& id,
                                             const std::string& name, int64_t index, int64_t total);

// The scene's provenance. The earlier scenes are the record's own list with
// the fingerprints the analyzer read, else every earlier scene with the
// fingerprints of inputs; never the package's fingerprints after the
// analysis.
tools::bot::AnalysisProvenance sceneAnalysisProvenance(const providers::Provider* provider,
                                                       const std::string& package_path,
                                                       const sceneInputsRead& inputs,
                                                       const tools::bot::SceneAnalysis& record);

// The scene's 0-based story position. "sceneIndex: %w", "sceneIndex: scene
// %s is not in the package's story order".
base::Result<int64_t> sceneIndex(const std::string& package_path, const std::string& scene_id);

// The run's analysed scenes whose recorded inputs no longer match, in the
// evaluator's order.
std::vector<staleEntity> staleScenes(RunDeps& run, const std::vector<EntityRef>& entities);

// The answer with "_provenance", the reviews and the relationships; none
// without a provenance or an answer that is a JSON object.
std::optional<tools::bot::JSONMap> sceneAnalysisPayload(const AnalysisResult& result);

// A warning per unbound interaction.
void logObservedInteractionOutcomes(logging::Logger* logger,
                                    const std::vector<tools::bot::SceneRelationship>& relationships);

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_ALLSCENES_H_

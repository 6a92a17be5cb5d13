// The extract-entities command: the stage-one extraction of every scene of
// a story package (or of one scene), one scene after another, each scene's
// claims committed as pending records by the command's publisher. The run
// writes the log lines the daemon turns into job progress ("entity
// extraction plan", "... scene started", "... progress", "... complete"),
// one call-end line per model call, and a summary on standard output. After
// a full run without failures it deposits the package's co-appearance and
// placement observations as a graph run and records the stage "indexed".
// --no-save previews every scene and writes nothing. One run per process,
// on the command's thread.
//
//   ExtractEntitiesCommand cmd(cc, options.Args, build, tools::bot::PublishStageOneSceneClaims);
//   base::Error err = cmd.Execute(ctx, options);
#ifndef TOOLS_BOTCMD_COMMANDS_EXTRACTENTITIES_H_
#define TOOLS_BOTCMD_COMMANDS_EXTRACTENTITIES_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/story/package_stage.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/command.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/runflags.h"
#include "zarnu-tools/code/src/bot/stage1/classifier.h"
#include "zarnu-tools/code/src/bot/stage1/presence.h"
#include "zarnu-tools/code/src/bot/stage1/producer.h"

namespace tools::botcmd::commands {

namespace stage1 = ::tools::bot::stage1;

// The per-scene publisher: PublishStageOneSceneClaims' shape. A failed
// scene's publication travels in its error (stage1::PublicationOf).
using stageOnePublisher = std::function<base::Result<stage1::StageOneScenePublication>(
    const base::Context& ctx, stage1::StageOnePresence& presence, stage1::StageOneClassifier& classifier,
    const std::string& package_path, const std::string& scene_id, std::shared_ptr<providers::Provider> provider,
    tools::bot::PromptRegistry& registry, const std::string& version, const std::string& commit)>;

// The per-scene dry run: PreviewStageOneSceneClaims' shape.
using stageOnePreviewer = std::function<base::Result<stage1::StageOneScenePublication>(
    const base::Context& ctx, stage1::StageOnePresence& presence, stage1::StageOneClassifier& classifier,
    const std::string& package_path, const std::string& scene_id, std::shared_ptr<providers::Provider> provider,
    tools::bot::PromptRegistry& registry)>;

// One failed scene as the log stream carries it.
struct sceneFailure {
  std::string SceneID;  // "scene_id"
  std::string Class;    // "class": failureClass
  std::string Reason;   // "reason": sceneFailureDetail
  static const jsonx::RecordDesc& JsonFields();
};

// What the scene loop gives back.
struct sceneLoopResult {
  int published = 0;  // published, or in a dry run extracted
  int already = 0;    // already extracted for unchanged source
  std::vector<sceneFailure> failures;
  std::vector<std::string> notes;
};

class ExtractEntitiesCommand : public Command {
 public:
  ExtractEntitiesCommand(CommandContext cc, std::vector<std::string> args, tolq::PackageStageBuild build,
                         stageOnePublisher publish)
      : cc_(std::move(cc)),
        args_(std::move(args)),
        build_(std::move(build)),
        publish_(std::move(publish)),
        preview_(stage1::PreviewStageOneSceneClaims) {}

  // Errors: "Execute: %w" around the run flags'; the scene selection's;
  // "extract-entities: no prompt registry"; "extract-entities: open
  // presence decisions: %w"; "extract-entities: open classification: %w";
  // "extract-entities: write summary: %w"; "extract-entities: stopped at
  // scene %s, the package refuses every scene (fix the package, then
  // rerun): %s"; "extract-entities: %d of %d scenes failed (rerun to retry
  // them): %s"; depositGraph's and recordIndexed's.
  base::Error Execute(const base::Context& ctx, const CommandOptions& options) override;

  // The loop over scene_ids (Execute's step 6), with the publisher, or the
  // previewer in a dry run.
  sceneLoopResult extractScenes(const base::Context& ctx, RunDeps& run, const std::vector<std::string>& scene_ids,
                                stage1::StageOnePresence& presence, stage1::StageOneClassifier& classifier,
                                tools::bot::PromptRegistry& registry);

  // Replaces the package-stage record with "indexed" when the build
  // identity is complete; whether it wrote. "extract-entities: replace
  // package stage record: %w".
  base::Result<bool> recordIndexed(const base::Context& ctx, const std::string& package_path,
                                   const std::string& story_id);

  // Test seam: the dry-run operation (PreviewStageOneSceneClaims by
  // default).
  void setPreviewer(stageOnePreviewer preview) { preview_ = std::move(preview); }

 private:
  CommandContext cc_;
  std::vector<std::string> args_;
  tolq::PackageStageBuild build_;
  stageOnePublisher publish_;
  stageOnePreviewer preview_;
};

// The scenes of the run and the story id. Errors: "extract-entities: %w"
// around StoryIsV3's; "extract-entities: %s is not a v3 package; delete it
// and import the script again"; "extract-entities: read story index: %w";
// "extract-entities: scene %s is not in the story index".
struct selectedScenes {
  std::vector<std::string> ids;
  std::string story_id;
};
base::Result<selectedScenes> stageOneScenes(const base::Context& ctx, const RunDeps& run);

// "package_refused", the StageOneFailure's code, or "unrecorded".
std::string failureClass(const base::Error& err);

// The detail of a scene's outcome: empty for an already-extracted scene or
// a plain success; the failure's text; with a retried first attempt, that
// text and ", retried, succeeded", the text and ", retried, failed again",
// or the first text, ", retried, failed: " and the current text.
std::string sceneFailureDetail(const base::Error& err, const stage1::StageOneScenePublication& publication);

// Deposits the package's observations as a graph run (an unchanged story
// state reuses its run). "extract-entities: read model for graph deposit:
// %w", "extract-entities: graph deposit: %w".
base::Error depositGraph(const base::Context& ctx, const std::string& package_path);

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_EXTRACTENTITIES_H_

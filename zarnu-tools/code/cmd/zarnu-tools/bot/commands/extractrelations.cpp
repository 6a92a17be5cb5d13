/*
 * Runs one extraction pass over a package in a fixed order: run flags, scene list, output writer,
 * warning, scene loop, report. Each scene goes through model answer, decoding, roster and endpoint
 * matching, and comes back as a pair of counts or as an error. Only the three running totals carry
 * over between scenes, so a failing scene leaves the counts of the others intact. Errors before
 * the loop end the command, while errors inside it go to the log and the failure count.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/extractrelations.h"

#include "base/format.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/allscenes.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/runflags.h"
#include "zarnu-tools/code/src/bot/relations.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::botcmd::commands {

// The tests compare this text byte for byte, and one of them spells it out in full, so a change
// here needs the same change there.
const char kEntityPassUnrunWarning[] =
    "WARNING: this package carries no observed-origin entities \u2014 bot extract-entities appears not to have run.\n"
    "Relations will bind only to the parser-visible cast. Run the passes in order:\n"
    "  zarnu-tools bot extract-entities <tolq> && zarnu-tools bot extract-relations <tolq>\n";

// An unreadable model gives the same answer as one without either sign, so the caller warns in
// both cases instead of stopping.
bool packageCarriesObservedMints(const std::string& package_path) {
  base::Result<tools::tolqpkg::Model> model = tools::tolqpkg::ReadModel(package_path);
  if (!model.ok()) return false;
  if (!model->objects.empty()) return true;
  for (const tools::tolqpkg::ModelCharacter& c : model->characters) {
    // A character without appearances is no evidence; a model holding only such characters and no
    // objects gives false.
    if (!c.appearances.empty()) return true;
  }
  return false;
}

void ExtractRelationsCommand::warnWhenEntityPassAppearsUnrun(logging::Writer& out,
                                                             const std::string& package_path) const {
  // The write's result is dropped, so a warning that cannot be written does not stop the run.
  if (packageCarriesObservedMints(package_path)) return;
  (void)out.Write(kEntityPassUnrunWarning);
}

base::Result<sceneRelationCounts> extractSceneRelations(const base::Context& ctx,
                                                        const tools::bot::analyzers::SceneAnalyzer& analyzer,
                                                        const std::string& package_path, const std::string& scene_id) {
  base::Result<std::string> answer = analyzer.ExtractRelations(ctx, scene_id);
  if (!answer.ok()) return base::Errorf("extract: %w", answer.error());
  base::Result<std::vector<tools::bot::LLMSceneRelation>> relations =
      tools::bot::DecodeSceneRelationExtraction(*answer);
  if (!relations.ok()) return base::Errorf("decode: %w", relations.error());
  // The roster is built only once the answer has decoded, so an unusable answer ends the scene
  // before this step.
  base::Result<tools::bot::RelationRoster> roster = tools::bot::BuildRelationRoster(package_path, scene_id);
  if (!roster.ok()) return base::Errorf("roster: %w", roster.error());
  sceneRelationCounts counts;
  for (const tools::bot::ObservedRelationOutcome& o : tools::bot::ResolveRelationEndpoints(*roster, *relations)) {
    if (o.resolved) {
      // Each outcome adds one to exactly one count, so resolved plus unresolved is the number of
      // outcomes for the scene.
      ++counts.resolved;
    } else {
      ++counts.unresolved;
    }
  }
  return counts;
}

base::Error ExtractRelationsCommand::Execute(const base::Context& ctx, const CommandOptions& options) {
  base::Result<std::unique_ptr<RunDeps>> parsed = parseRunFlags(ctx, &cc_, args_, "extract-relations", options);
  if (!parsed.ok()) return base::Errorf("Execute: %w", parsed.error());
  std::unique_ptr<RunDeps> run = std::move(*parsed);
  // The run closes on every way out (the diagnostics writer, the storage,
  // the provider) when it goes out of scope.

  base::Result<std::vector<EntityRef>> scenes = loadSceneEntities(ctx, *run);
  if (!scenes.ok()) return base::Errorf("extract-relations: %w", scenes.error());
  std::shared_ptr<logging::Writer> out = run->Out ? run->Out : processStdout();
  warnWhenEntityPassAppearsUnrun(*out, run->ScreenplayPath);

  namespace analyzers = tools::bot::analyzers;
  // The analyzer gets the store as a raw pointer. It is declared after run and so destroyed first,
  // which keeps the store alive for as long as the analyzer may use it.
  const analyzers::SceneAnalyzer analyzer = analyzers::NewSceneAnalyzer(
      run->Provider, run->Registry, run->Store.get(),
      {analyzers::WithScenePromptRegistry(run->PromptRegistry), analyzers::WithSceneTOLQPath(run->ScreenplayPath)});
  const int total = static_cast<int>(scenes->size());
  int resolved = 0, unresolved = 0, failed = 0;
  // The index starts at 1 for the log, where the last of two scenes reads index 2, total 2; the
  // lookup takes the 1 off again.
  for (int i = 1; i <= total; ++i) {
    const std::string& scene_id = (*scenes)[static_cast<size_t>(i - 1)].ID;
    base::Result<sceneRelationCounts> counts = extractSceneRelations(ctx, analyzer, run->ScreenplayPath, scene_id);
    if (!counts.ok()) {
      run->Logger->Warn("relation extraction failed",
                        {{"scene_id", scene_id}, {"index", i}, {"total", total}, {"error", counts.error()}});
      ++failed;
      continue;
    }
    resolved += counts->resolved;
    unresolved += counts->unresolved;
  }
  std::string report = base::Sprintf(
      "Relation extraction complete\n  Scenes: %d\n  Relations resolved: %d\n  Unresolved endpoints: %d\n", total,
      resolved, unresolved);
  // The line appears only after a failure. Scenes still counts the failed ones: two scenes that
  // both fail give Scenes: 2 and 2 failed.
  if (failed > 0) report += base::Sprintf("  Scenes whose extraction failed: %d\n", failed);
  (void)out->Write(report);
  return {};
}

}  // namespace tools::botcmd::commands

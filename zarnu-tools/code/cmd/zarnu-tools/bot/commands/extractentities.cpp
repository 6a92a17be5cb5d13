/*
 * Runs stage 1 entity extraction over the scenes of a screenplay package and reports the outcome
 * of each. Execute parses the flags, picks the scenes, opens the presence and classification
 * deciders, and hands them to extractScenes, which collects failures and notes instead of
 * returning an error. The summary is written first, and only then do failures become the command's
 * error. After a saved run over the whole story without failures, the model's observations are
 * deposited in the graph and the package is recorded as indexed, in that order.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/extractentities.h"

#include "base/format.h"
#include "base/timefmt.h"
#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/stageone/pending_commit.h"
#include "tolqprotocol/store/docops.h"
#include "tolqprotocol/store/handle.h"
#include "tolqprotocol/story/story_index.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/deciders.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/verbosesink.h"
#include "zarnu-tools/code/src/relationships/deposit/deposit.h"
#include "zarnu-tools/code/src/tolq/authored.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::botcmd::commands {

namespace {

constexpr char kCommand[] = "extract-entities";
// Written into the package stage record as the producing tool, so it stays in the package after
// the run.
constexpr char kStageTool[] = "zarnu-tools/bot extract-entities";

// The text of the StageOneFailure err unwraps to, else err's whole text.
std::string currentText(const base::Error& err) {
  if (!err) return "";
  if (const stage1::StageOneFailure* f = stage1::AsStageOneFailure(err)) return f->Error();
  return err.message();
}

// Two failures give "s1: reason one; s2: reason two"; an empty list gives an empty text.
std::string joinFailures(const std::vector<sceneFailure>& failures) {
  std::string text;
  for (const sceneFailure& f : failures) {
    if (!text.empty()) text += "; ";
    text += f.SceneID + ": " + f.Reason;
  }
  return text;
}

}  // namespace

const jsonx::RecordDesc& sceneFailure::JsonFields() {
  using jsonx::Field;
  // Built once on first use and never freed, so the descriptor stays valid even for code that runs
  // during program exit.
  static const auto* d = new jsonx::RecordDesc({
      Field("scene_id", &sceneFailure::SceneID),
      Field("class", &sceneFailure::Class),
      Field("reason", &sceneFailure::Reason),
  });
  return *d;
}

std::string failureClass(const base::Error& err) {
  // Tested first so that a refusal keeps this class even when the error also holds a
  // StageOneFailure. Execute compares against this exact string to choose its message, so both
  // places must change together.
  if (base::Is(err, tolq::ErrWholePackageRefusal())) return "package_refused";
  if (const stage1::StageOneFailure* f = stage1::AsStageOneFailure(err)) return f->code;
  return "unrecorded";
}

// Combines the first attempt's failure with the final outcome. With first failure A: success gives
// "A, retried, succeeded", A again gives "A, retried, failed again", and B gives "A, retried,
// failed: B". Without a retry it is just the current error, which is empty on success.
std::string sceneFailureDetail(const base::Error& err, const stage1::StageOneScenePublication& publication) {
  // An already extracted scene arrives as an error but is a skip, so it has no failure text.
  if (base::Is(err, stage1::ErrSceneAlreadyExtracted())) return "";
  const std::string current = currentText(err);
  if (!publication.retried) return current;
  const std::string first = publication.retried->Error();
  if (!err) return first + ", retried, succeeded";
  if (current == first) return current + ", retried, failed again";
  return first + ", retried, failed: " + current;
}

base::Result<selectedScenes> stageOneScenes(const base::Context& ctx, const RunDeps& run) {
  const std::string& path = run.ScreenplayPath;
  // The version is checked before the story index is loaded, so a package of another version gets
  // the advice to import again and not an index read error.
  base::Result<bool> v3 = tools::tolqpkg::StoryIsV3(ctx, path);
  if (!v3.ok()) return base::Errorf("extract-entities: %w", v3.error());
  if (!*v3) {
    return base::Error::New(
        base::Sprintf("extract-entities: %s is not a v3 package; delete it and import the script again", path));
  }
  base::Result<tolq::Handle<tolq::StoryIndex>> index = tolq::Load<tolq::StoryIndex>(ctx, path, "");
  if (!index.ok()) return base::Errorf("extract-entities: read story index: %w", index.error());
  // A reference into the loaded handle; what the result needs is copied out before index goes out
  // of scope.
  const tolq::StoryIndex& doc = *index->Value();
  selectedScenes out;
  out.story_id = doc.story_id;
  // No scene given means every scene, in index order.
  if (run.Scene.empty()) {
    out.ids = doc.scenes;
    return out;
  }
  // The requested id is looked up and not used as given, so a mistyped scene fails here before any
  // provider call is made.
  for (const std::string& id : doc.scenes) {
    if (id == run.Scene) {
      out.ids = {id};
      return out;
    }
  }
  return base::Error::New(base::Sprintf("extract-entities: scene %s is not in the story index", run.Scene));
}

base::Error depositGraph(const base::Context& ctx, const std::string& package_path) {
  base::Result<tools::tolqpkg::Model> model = tools::tolqpkg::ReadModel(package_path);
  if (!model.ok()) return base::Errorf("extract-entities: read model for graph deposit: %w", model.error());
  // Only success or failure matters here; the returned deposit is not used.
  base::Result<tools::relationships::deposit::Deposit> d = tools::relationships::deposit::Observations(ctx, &*model);
  if (!d.ok()) return base::Errorf("extract-entities: graph deposit: %w", d.error());
  return {};
}

// Returns false, not an error, when the version, commit or build time is empty and nothing was
// written. Execute checks only for an error, so a run from such a build still succeeds, without
// the stage record.
base::Result<bool> ExtractEntitiesCommand::recordIndexed(const base::Context& ctx, const std::string& package_path,
                                                         const std::string& story_id) {
  // The library refuses a record without a complete build identity.
  if (build_.version.empty() || build_.commit.empty() || build_.built_at.empty()) return false;
  tolq::PackageStageRecord record;
  record.package_stage = tolq::PackageStage(tolq::kStageIndexed);
  record.recorded_at = base::FormatRFC3339Nano(base::Now());
  record.producer.tool = kStageTool;
  record.producer.build = build_;
  record.story_id = story_id;
  record.schema_version = std::string(tolq::kPackageStageSchemaVersion);
  if (base::Error err = tolq::Replace<tolq::PackageStageRecord>(ctx, package_path, "", &record)) {
    return base::Errorf("extract-entities: replace package stage record: %w", err);
  }
  return true;
}

// Handles the scenes one after another. A failed scene is noted and the loop goes on, except when
// the package itself refuses, which ends it early. Each scene handled adds to exactly one of
// already, published or failures.
sceneLoopResult ExtractEntitiesCommand::extractScenes(const base::Context& ctx, RunDeps& run,
                                                      const std::vector<std::string>& scene_ids,
                                                      stage1::StageOnePresence& presence,
                                                      stage1::StageOneClassifier& classifier,
                                                      tools::bot::PromptRegistry& registry) {
  logging::Logger& log = *run.Logger;
  const int total = static_cast<int>(scene_ids.size());
  // The count serves the log only, so failing to get it is a warning and extraction goes ahead.
  base::Result<int64_t> to_extract = stage1::StageOneScenesToExtract(ctx, run.ScreenplayPath, scene_ids);
  if (to_extract.ok()) {
    log.Info("entity extraction plan", {{"total", total}, {"to_extract", *to_extract}});
  } else {
    log.Warn("entity extraction plan unavailable", {{"error", to_extract.error()}});
  }
  const std::shared_ptr<analyzers::VerboseSink> sink = buildVerboseSink(run.Logger, run.Stats);
  sceneLoopResult out;
  // Counts from 1 because i is shown to the user in logs and notes; the vector access subtracts
  // the 1 again.
  for (int i = 1; i <= total; ++i) {
    const std::string& scene_id = scene_ids[static_cast<size_t>(i - 1)];
    log.Info("entity extraction scene started", {{"scene_id", scene_id}, {"index", i}, {"total", total}});
    // A dry run takes the preview path with the same deciders and provider. Only publishing is
    // given the build version and commit.
    base::Result<stage1::StageOneScenePublication> result =
        run.DryRun ? preview_(ctx, presence, classifier, run.ScreenplayPath, scene_id, run.Provider, registry)
                   : publish_(ctx, presence, classifier, run.ScreenplayPath, scene_id, run.Provider, registry,
                              build_.version, build_.commit);
    // A failed scene's publication travels in its error.
    stage1::StageOneScenePublication publication;
    base::Error err;
    if (result.ok()) {
      publication = std::move(*result);
    } else {
      err = result.error();
      // When the error carries no publication, the default one stays in place and the reporting
      // below still works on it.
      if (const stage1::StageOneScenePublication* p = stage1::PublicationOf(err)) publication = *p;
    }
    // Restarts for each scene, so attempts are numbered 1, 2 and so on within a scene. The calls
    // are reported from the publication after the scene has finished, not while they run.
    int attempt = 0;
    for (const stage1::StageOneCall& call : publication.calls) {
      analyzers::CallEndEvent e;
      e.entity_type = "scene";
      e.entity_id = scene_id;
      e.attempt = ++attempt;
      e.response_bytes = call.response_bytes;
      e.finish_reason = call.outcome.finish_reason;
      e.served_by = call.outcome.served_by;
      e.usage = call.outcome.usage;
      e.duration = call.duration;
      e.err = call.err;
      if (sink->on_call_end) sink->on_call_end(e);
    }
    // Dropped relations and claims are warnings only; they do not change whether the scene counts
    // as extracted.
    for (const stage1::DroppedRelation& r : publication.dropped_relations) {
      log.Warn("entity extraction relation dropped", {{"scene_id", scene_id},
                                                      {"from", r.relation.from},
                                                      {"relation", r.relation.relation},
                                                      {"to", r.relation.to},
                                                      {"reason", r.reason}});
    }
    for (const stage1::DroppedClaim& c : publication.dropped_claims) {
      log.Warn("entity extraction claim dropped",
               {{"scene_id", scene_id}, {"kind", c.kind}, {"name", c.name}, {"reason", c.reason}});
    }
    const std::string detail = sceneFailureDetail(err, publication);
    const bool skipped = base::Is(err, stage1::ErrSceneAlreadyExtracted());
    // Skipped must be tested before err, because a skip is itself delivered as an error.
    const char* outcome = skipped ? "skipped" : err ? "failed" : "extracted";
    std::vector<logging::Field> fields{{"scene_id", scene_id}, {"index", i}, {"total", total}, {"outcome", outcome}};
    // Detail can also be set for an extracted scene, when its first attempt failed and the retry
    // succeeded. It then appears in the notes but not among the failures.
    if (!detail.empty()) {
      fields.push_back({"failure", detail});
      out.notes.push_back(base::Sprintf("scene %d (%s): %s", i, scene_id, detail));
    }
    log.Info("entity extraction progress", fields);
    if (skipped) {
      ++out.already;
    } else if (!err) {
      ++out.published;
    } else {
      log.Warn("entity extraction scene failed", {{"scene_id", scene_id}, {"error", err}});
      out.failures.push_back(sceneFailure{scene_id, failureClass(err), detail});
    }
    // A refusal of the whole package would meet every later scene too, so the loop stops. With 10
    // scenes and a refusal at the 4th, 6 are reported as not attempted.
    if (err && !skipped && base::Is(err, tolq::ErrWholePackageRefusal())) {
      const int not_attempted = total - i;
      log.Warn("entity extraction stopped", {{"scene_id", scene_id}, {"not_attempted", not_attempted}, {"error", err}});
      out.notes.push_back(base::Sprintf("stopped: the package refuses every scene, %d not attempted", not_attempted));
      return out;
    }
  }
  return out;
}

base::Error ExtractEntitiesCommand::Execute(const base::Context& ctx, const CommandOptions& options) {
  base::Result<std::unique_ptr<RunDeps>> parsed = parseRunFlags(ctx, &cc_, args_, kCommand, options);
  if (!parsed.ok()) return base::Errorf("Execute: %w", parsed.error());
  std::unique_ptr<RunDeps> run = std::move(*parsed);
  // The run closes on every way out (the diagnostics writer, the storage,
  // the provider) when it goes out of scope.

  base::Result<selectedScenes> scenes = stageOneScenes(ctx, *run);
  if (!scenes.ok()) return scenes.error();
  std::shared_ptr<tools::bot::PromptRegistry> registry = run->PromptRegistry;
  // Checked here because extractScenes takes the registry by reference and needs a real object.
  if (!registry) return base::Error::New("extract-entities: no prompt registry");
  const Dependencies* deps = cc_.Deps.get();
  base::Result<std::shared_ptr<stage1::StageOnePresence>> presence = StageOnePresence(deps, ctx, run->ProviderName);
  if (!presence.ok()) return base::Errorf("extract-entities: open presence decisions: %w", presence.error());
  base::Result<std::shared_ptr<stage1::StageOneClassifier>> classifier =
      StageOneClassifier(deps, ctx, run->ProviderName);
  if (!classifier.ok()) return base::Errorf("extract-entities: open classification: %w", classifier.error());

  // The double dereference goes through the Result and then the shared pointer. Both pointers stay
  // in this scope, so the references remain valid for the whole loop.
  const sceneLoopResult loop = extractScenes(ctx, *run, scenes->ids, **presence, **classifier, *registry);
  const int total = static_cast<int>(scenes->ids.size());
  run->Logger->Info(
      "entity extraction complete",
      {{"total", total}, {"succeeded", loop.published + loop.already}, {"failed", logging::JSON(loop.failures)}});
  std::string summary =
      run->DryRun
          ? base::Sprintf("Stage 1 scene claims: %d extracted and not saved (--no-save), %d already extracted\n",
                          loop.published, loop.already)
          : base::Sprintf("Stage 1 scene claims: %d published, %d already extracted\n", loop.published, loop.already);
  for (const std::string& note : loop.notes) summary += note + "\n";
  std::shared_ptr<logging::Writer> out = cc_.Writer ? cc_.Writer : processStdout();
  // Written before the failures are turned into an error, so the counts and notes are shown for a
  // failed run as well.
  if (base::Error err = out->Write(summary)) return base::Errorf("extract-entities: write summary: %w", err);

  if (!loop.failures.empty()) {
    // The last failure is enough to detect a refusal, because extractScenes returns right after
    // adding one.
    const sceneFailure& last = loop.failures.back();
    if (last.Class == "package_refused") {
      return base::Error::New(base::Sprintf(
          "extract-entities: stopped at scene %s, the package refuses every scene (fix the package, then rerun): %s",
          last.SceneID, last.Reason));
    }
    return base::Error::New(base::Sprintf("extract-entities: %d of %d scenes failed (rerun to retry them): %s",
                                          static_cast<int>(loop.failures.size()), total, joinFailures(loop.failures)));
  }
  // A dry run saved nothing, and a single-scene run says nothing about the other scenes, so
  // neither may mark the whole package as indexed.
  if (run->DryRun || !run->Scene.empty()) return {};
  // The deposit comes before the stage record, so a failed deposit leaves the package without a
  // new indexed record.
  if (base::Error err = depositGraph(ctx, run->ScreenplayPath)) return err;
  base::Result<bool> recorded = recordIndexed(ctx, run->ScreenplayPath, scenes->story_id);
  if (!recorded.ok()) return recorded.error();
  return {};
}

}  // namespace tools::botcmd::commands

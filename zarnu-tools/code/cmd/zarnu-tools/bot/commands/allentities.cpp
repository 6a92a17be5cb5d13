/*
 * Analyses the characters or the locations of a screenplay in one run. Each command builds an
 * entityConfig, a set of callbacks for loading, analysing, saving, skipping and judging staleness,
 * and runEntityCommand passes it to runAllEntities once the scenes are ready. The callbacks share
 * one RunDeps, which carries the registry, store, provider, prompt registry and the notes on
 * staleness that could not be determined. Analysing an entity notes its scene evidence first, runs
 * the analyzer, then builds a result from the record and the merged evidence.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/allentities.h"

#include <map>

#include "base/format.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/deciders.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/entityprovenance.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/readiness.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/verbosesink.h"
#include "zarnu-tools/code/src/bot/analyzers/analyzers.h"
#include "zarnu-tools/code/src/bot/catalog.h"
#include "zarnu-tools/code/src/bot/graphsave.h"
#include "zarnu-tools/code/src/bot/prompts/jobs.h"

namespace tools::botcmd::commands {

namespace {

namespace analyzers = tools::bot::analyzers;

// Gives null when the result holds another record type, so callers test the pointer before using
// it.
template <class Record>
const Record* recordOf(const AnalysisResult& r) {
  return std::get_if<Record>(&r.Analysis);
}

// The evidence as the record read it: each scene of the entity as read
// before the analysis, replaced by what the analyzer reports it read.
evidenceRead mergeRead(evidenceRead before, const analyzers::ReadSceneAnalyses& during) {
  for (tools::bot::EvidenceScene& e : before) {
    for (const tools::bot::EvidenceScene& r : during) {
      if (r.scene_id == e.scene_id) e.fingerprint = r.fingerprint;
    }
  }
  return before;
}

base::Error runEntityCommand(const base::Context& ctx, const CommandContext& cc, const std::vector<std::string>& args,
                             const CommandOptions& options, const entityConfig& cfg, const std::string& kind,
                             const std::string& subject) {
  // A parse failure returns at once, as there are no run dependencies to close yet.
  base::Result<std::unique_ptr<RunDeps>> run = parseRunFlags(ctx, &cc, args, cfg.CommandName, options);
  if (!run.ok()) return base::Errorf("Execute: %w", run.error());
  // The run starts only when the scenes are ready, but both outcomes fall through to Close, so a
  // refusal also closes what parsing opened. Returning early here would skip that.
  base::Error err = requireScenesReady(**run, kind, subject, "analysed");
  if (!err) err = runAllEntities(ctx, **run, cfg);
  (*run)->Close();
  return err;
}

}  // namespace

// With a store, the registry is filled from it first; without one, the list is whatever the
// registry already holds. A load failure ends the listing instead of giving a partial one.
base::Result<std::vector<EntityRef>> loadCharacterEntities(const base::Context& ctx, RunDeps& run) {
  if (run.Store) {
    if (base::Error err = run.Registry->LoadCharacters(ctx, *run.Store)) return base::Errorf("load characters: %w", err);
  }
  std::vector<EntityRef> out;
  for (const tools::bot::CharacterInfo& c : run.Registry->ListCharacters()) out.push_back(EntityRef{c.id, c.name});
  return out;
}

base::Result<std::vector<EntityRef>> loadLocationEntities(const base::Context& ctx, RunDeps& run) {
  if (run.Store) {
    if (base::Error err = run.Registry->LoadLocations(ctx, *run.Store)) return base::Errorf("load locations: %w", err);
  }
  std::vector<EntityRef> out;
  for (const tools::bot::LocationInfo& l : run.Registry->ListLocations()) out.push_back(EntityRef{l.id, l.name});
  return out;
}

// The name and the two numbers that the callback signature supplies are not used; the id alone
// selects the character.
base::Result<AnalysisResult> analyzeCharacterEntity(const base::Context& ctx, RunDeps& run, const std::string& id,
                                                    const std::string&, int64_t, int64_t) {
  // Obtained before the analyzer is built, so a failure here ends this character's analysis before
  // Analyze is called.
  base::Result<std::shared_ptr<decision::Client>> decider = TieDecider(run.Injected.get(), ctx, run.ProviderName);
  if (!decider.ok()) return base::Errorf("analyze character: %w", decider.error());
  std::shared_ptr<logging::Logger> log = run.Logger->With({{"entity_type", "character"}, {"entity_id", id}});
  analyzers::CharacterAnalyzer analyzer = analyzers::NewCharacterAnalyzer(
      run.Provider, run.Registry, run.Store.get(),
      {analyzers::WithCharacterPromptRegistry(run.PromptRegistry), analyzers::WithCharacterTieDecider(*decider),
       analyzers::WithCharacterTOLQPath(run.ScreenplayPath),
       analyzers::WithCharacterVerbose(buildVerboseSink(log, run.Stats), run.VerbosePrompts)});
  const std::vector<std::string> scene_ids = characterSceneIDs(run.ScreenplayPath, id);
  // Taken before Analyze on purpose: if a scene's analysis is replaced while the analyzer runs, a
  // snapshot taken afterwards would credit the record with evidence it never read. What the
  // analyzer reports in during then refines this one.
  const evidenceRead before = evidenceScenesOf(run.ScreenplayPath, scene_ids, nullptr);
  analyzers::ReadSceneAnalyses during;
  base::Result<tools::bot::CharacterAnalysis> record = analyzer.Analyze(ctx, id, &during);
  if (!record.ok()) return base::Errorf("analyze character: %w", record.error());
  // The registry's attention tier overrides the one in the record. This must come before the
  // result is built from the record; when the lookup fails, the record keeps its own value.
  if (base::Result<tools::bot::CharacterInfo> known = run.Registry->GetCharacter(id); known.ok()) {
    record->attention_tier = known->attention_tier;
  }
  const evidenceRead read = mergeRead(before, during);
  return characterAnalysisResult(ctx, run.Provider.get(), run.PromptRegistry, run.ScreenplayPath, *record, id, &read);
}

// Follows the same path as a character, with a mention decider in place of the tie decider and no
// attention tier to copy from the registry.
base::Result<AnalysisResult> analyzeLocationEntity(const base::Context& ctx, RunDeps& run, const std::string& id,
                                                   const std::string&, int64_t, int64_t) {
  base::Result<std::shared_ptr<decision::Client>> decider = TieDecider(run.Injected.get(), ctx, run.ProviderName);
  if (!decider.ok()) return base::Errorf("analyze location: %w", decider.error());
  std::shared_ptr<logging::Logger> log = run.Logger->With({{"entity_type", "location"}, {"entity_id", id}});
  analyzers::LocationAnalyzer analyzer = analyzers::NewLocationAnalyzer(
      run.Provider, run.Registry, run.Store.get(),
      {analyzers::WithLocationPromptRegistry(run.PromptRegistry), analyzers::WithLocationTOLQPath(run.ScreenplayPath),
       analyzers::WithLocationMentionDecider(*decider),
       analyzers::WithLocationVerbose(buildVerboseSink(log, run.Stats), run.VerbosePrompts)});
  const std::vector<std::string> scene_ids = locationSceneIDs(run.ScreenplayPath, id);
  // Must precede Analyze, for the same reason as with characters.
  const evidenceRead before = evidenceScenesOf(run.ScreenplayPath, scene_ids, nullptr);
  analyzers::ReadSceneAnalyses during;
  base::Result<tools::bot::LocationAnalysis> record = analyzer.Analyze(ctx, id, &during);
  if (!record.ok()) return base::Errorf("analyze location: %w", record.error());
  const evidenceRead read = mergeRead(before, during);
  return locationAnalysisResult(ctx, run.Provider.get(), run.PromptRegistry, run.ScreenplayPath, *record, id, &read);
}

// Skips only on positive knowledge: the character is registered, has zero dialogue lines and a
// scene count of zero. A missing registry or a failed lookup means no skip, so doubt leads to an
// analysis rather than a silent gap.
std::pair<bool, std::string> shouldSkipCharacter(RunDeps& run, const std::string& id, const std::string&) {
  if (!run.Registry) return {false, ""};
  base::Result<tools::bot::CharacterInfo> c = run.Registry->GetCharacter(id);
  if (!c.ok() || c->dialogue_lines > 0) return {false, ""};
  base::Result<int64_t> scenes = analyzers::CharacterScenes(base::Background(), run.ScreenplayPath, id);
  if (!scenes.ok() || *scenes > 0) return {false, ""};
  return {true, "no scene shows this character and no line speaks of them"};
}

std::pair<bool, std::string> shouldSkipLocation(RunDeps& run, const std::string& id, const std::string&) {
  base::Result<bool> readable = analyzers::LocationReadable(base::Background(), run.ScreenplayPath, id);
  // A failed check counts as readable, so the place is skipped only when the answer is a definite
  // no.
  if (!readable.ok() || *readable) return {false, ""};
  return {true, "no scene is set at this place and no line speaks of it"};
}

base::Result<tools::bot::PromptFingerprint> entityPromptFor(RunDeps& run, const std::string& prompt_id) {
  // Provenance comes from the ArtifactCatalog interface, which a prompt registry need not
  // implement; the cast gives null for one that does not, and also for an empty pointer.
  auto* catalog = dynamic_cast<tools::bot::ArtifactCatalog*>(run.PromptRegistry.get());
  if (catalog == nullptr) {
    return base::Error::New("entityPromptFor: prompt registry does not support artifact provenance");
  }
  base::Result<tools::bot::ArtifactProvenance> p = catalog->GetArtifactProvenance(base::Background(), prompt_id, "");
  if (!p.ok()) return base::Errorf("entityPromptFor: %w", p.error());
  return tools::bot::PromptFingerprint{p->id, p->version, p->hash};
}

// The returned function holds its own copies of kind and prompt_id, so it stays valid after the
// config that supplied them is gone.
std::function<std::vector<staleEntity>(RunDeps&, const std::vector<EntityRef>&)> staleEntitiesOfType(
    const std::string& kind, const std::string& prompt_id) {
  return [kind, prompt_id](RunDeps& run, const std::vector<EntityRef>& entities) {
    std::vector<staleEntity> out;
    base::Result<std::vector<tools::bot::EntityInput>> inputs = entityInputsFor(run.ScreenplayPath, kind);
    // Without the inputs nothing can be judged. The empty list returned here does not mean that
    // everything is fresh; the note in StalenessUndetermined tells the two apart.
    if (!inputs.ok()) {
      run.StalenessUndetermined.push_back(
          base::Sprintf("%s staleness undetermined (total): %v", kind, inputs.error().message()));
      return out;
    }
    tools::bot::PromptFingerprint prompt;
    if (base::Result<tools::bot::PromptFingerprint> current = entityPromptFor(run, prompt_id); current.ok()) {
      prompt = *current;
    } else {
      // Only the prompt comparison is lost here, so the evaluation goes on and the note says
      // partial rather than total.
      run.StalenessUndetermined.push_back(base::Sprintf("%s staleness undetermined (partial: prompt dimension): %v",
                                                        kind, current.error().message()));
    }
    // Missing labels do not stop the evaluation; it continues with an empty map.
    const std::map<std::string, std::string> labels =
        sceneLabelsFor(run.ScreenplayPath).value_or(std::map<std::string, std::string>{});
    // Maps each id to its index in the caller's list. emplace keeps the first index of a repeated
    // id: for A, B, A the map holds A at 0 and B at 1.
    std::map<std::string, int64_t> position;
    for (size_t i = 0; i < entities.size(); ++i) position.emplace(entities[i].ID, static_cast<int64_t>(i));
    for (const tools::bot::EntityState& s : tools::bot::EvaluateEntityStaleness(
             run.ScreenplayPath, kind, *inputs, labels, prompt.id, prompt.version, prompt.hash)) {
      // The evaluation may report entities outside the caller's list, and these are dropped. The
      // output follows the evaluation's order, while each entry carries its index in the caller's
      // list.
      auto at = position.find(s.entity_id);
      if (at == position.end() || !s.Stale()) continue;
      // Only the first reason is passed on. front() needs a non-empty list, so a state that is
      // Stale() must carry at least one reason.
      out.push_back(staleEntity{s.entity_id, at->second, s.name, s.reasons.front()});
    }
    return out;
  };
}

entityConfig characterEntityConfig() {
  entityConfig cfg;
  cfg.KindName = "character";
  cfg.CommandName = "analyze-all-characters";
  cfg.DoneTitle = "Character analysis complete";
  // Set before StaleEntities below, which copies the id when it is created; assigning it later
  // would leave that callback with the old value.
  cfg.PromptID = tools::bot::prompts::PromptFor("character-story");
  cfg.LoadEntities = loadCharacterEntities;
  cfg.AnalyzeEntity = analyzeCharacterEntity;
  cfg.SaveAnalysis = [](const base::Context& ctx, storage::Storage* store, const AnalysisResult& r) -> base::Error {
    const auto* c = recordOf<tools::bot::CharacterAnalysis>(r);
    // No store, or a record of another type, counts as success with nothing written.
    if (store == nullptr || c == nullptr) return {};
    return tools::bot::SaveCharacterAnalysis(ctx, *store, *c);
  };
  cfg.BuildPayload = entityAnalysisPayload;
  cfg.StaleEntities = staleEntitiesOfType("character", cfg.PromptID);
  // A result of another type gives an empty row, not an error.
  cfg.ResultFields = [](const AnalysisResult& r) {
    resultRow row;
    if (const auto* c = recordOf<tools::bot::CharacterAnalysis>(r)) {
      row["name"] = rawText(c->name);
      row["traits"] = rawStrings(c->traits);
      row["attention_tier"] = rawText(c->attention_tier);
    }
    return row;
  };
  cfg.DebugLine = [](logging::Logger& log, const AnalysisResult& r, int64_t ms) {
    if (const auto* c = recordOf<tools::bot::CharacterAnalysis>(r)) {
      log.Debug(base::Sprintf("Name: %s, Arc: %s, Traits: %v, Duration: %dms", c->name, c->arc, c->traits, ms));
    }
  };
  cfg.ShouldSkip = shouldSkipCharacter;
  return cfg;
}

// Mirrors the character configuration, including the need to set PromptID before StaleEntities.
// Its rows carry name and mood instead of traits and attention tier.
entityConfig locationEntityConfig() {
  entityConfig cfg;
  cfg.KindName = "location";
  cfg.CommandName = "analyze-all-locations";
  cfg.DoneTitle = "Location analysis complete";
  cfg.PromptID = tools::bot::prompts::PromptFor("location-story");
  cfg.LoadEntities = loadLocationEntities;
  cfg.AnalyzeEntity = analyzeLocationEntity;
  cfg.SaveAnalysis = [](const base::Context& ctx, storage::Storage* store, const AnalysisResult& r) -> base::Error {
    const auto* l = recordOf<tools::bot::LocationAnalysis>(r);
    if (store == nullptr || l == nullptr) return {};
    return tools::bot::SaveLocationAnalysis(ctx, *store, *l);
  };
  cfg.BuildPayload = entityAnalysisPayload;
  cfg.StaleEntities = staleEntitiesOfType("location", cfg.PromptID);
  cfg.ResultFields = [](const AnalysisResult& r) {
    resultRow row;
    if (const auto* l = recordOf<tools::bot::LocationAnalysis>(r)) {
      row["name"] = rawText(l->name);
      row["mood"] = rawText(l->mood);
    }
    return row;
  };
  cfg.DebugLine = [](logging::Logger& log, const AnalysisResult& r, int64_t ms) {
    if (const auto* l = recordOf<tools::bot::LocationAnalysis>(r)) {
      // The labels differ from the fields: Role prints significance and Atmosphere prints mood.
      log.Debug(base::Sprintf("Name: %s, Role: %s, Atmosphere: %s, Duration: %dms", l->name, l->significance, l->mood,
                              ms));
    }
  };
  cfg.ShouldSkip = shouldSkipLocation;
  return cfg;
}

base::Error AnalyzeAllCharactersCommand::Execute(const base::Context& ctx, const CommandOptions& options) {
  // The two strings go only to the readiness check; the callbacks use the lower-case kind from the
  // config, so changing the wording here does not affect which entities are analysed.
  return runEntityCommand(ctx, cc_, args_, options, characterEntityConfig(), "Character", "The characters");
}

base::Error AnalyzeAllLocationsCommand::Execute(const base::Context& ctx, const CommandOptions& options) {
  return runEntityCommand(ctx, cc_, args_, options, locationEntityConfig(), "Location", "The places");
}

}  // namespace tools::botcmd::commands

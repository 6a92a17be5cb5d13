/*
 * Builds the provenance stored with a character or location analysis, and gathers the scene
 * evidence that later staleness checks need. On the first path, the entity's scenes are looked up
 * in the model, a shared template fingerprints the inputs into an AnalysisResult, and
 * entityAnalysisPayload merges that record into the answer's JSON. On the second path,
 * entityInputsFor loads the scene inputs, readEntityEvidence reads the model and each scene's
 * standing, and inputs() regroups them by entity. Both paths choose scenes through the same
 * helpers, so a change to the selection rule affects what is recorded and what is checked
 * together.
 */
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/entityprovenance.h"

#include <set>

#include "base/format.h"
#include "zarnu-tools/code/src/bot/analysisstore.h"
#include "zarnu-tools/code/src/bot/analyzers/sceneinputs.h"
#include "zarnu-tools/code/src/bot/fingerprint.h"

namespace tools::botcmd::commands {

namespace {

// A scene without provenance gives an empty fingerprint, not an error, so one unanalysed scene
// does not stop an entity's record from being built.
std::string storedFingerprint(const std::string& root, const std::string& scene_id) {
  std::optional<tools::bot::AnalysisProvenance> p = tools::bot::ReadSceneProvenance(root, scene_id);
  return p ? p->fingerprint : "";
}

// The ids of the model's scenes that are in wanted, in story order, once.
std::vector<std::string> scenesIn(const tools::tolqpkg::Model& model, const std::set<std::string>& wanted) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  // Walks the model, not wanted, because the set is sorted by id and has lost story order. The
  // insert runs only for wanted ids and reports false on a repeat: scenes b, a, b with wanted {a,
  // b} give b, a.
  for (const tolq::ModelScene& s : model.scenes) {
    if (wanted.count(s.id) && seen.insert(s.id).second) out.push_back(s.id);
  }
  return out;
}

// Both an unknown id and a character without scenes give an empty list; found tells them apart.
// Ids in the character's own list that match no model scene are dropped by scenesIn.
std::vector<std::string> characterScenesOf(const tools::tolqpkg::Model& model, const std::string& id, bool* found) {
  for (const tools::tolqpkg::ModelCharacter& c : model.characters) {
    if (c.id != id) continue;
    *found = true;
    return scenesIn(model, std::set<std::string>(c.scene_ids.begin(), c.scene_ids.end()));
  }
  *found = false;
  return {};
}

// The link is held by the scene, so the whole scene list is scanned. An id that no scene refers to
// gives an empty list.
std::vector<std::string> locationScenesOf(const tools::tolqpkg::Model& model, const std::string& id) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const tolq::ModelScene& s : model.scenes) {
    if (s.location_id == id && seen.insert(s.id).second) out.push_back(s.id);
  }
  return out;
}

// Measures the schema in the form the provider reports it would send, which may differ in size
// from the registry's text. Zero means it could not be measured: the provider is null or no
// PromptRecorder, there is no registry, or the schema did not load.
int64_t schemaBytes(const base::Context& ctx, const providers::Provider* provider,
                    const std::shared_ptr<tools::bot::PromptRegistry>& registry, const std::string& kind) {
  const auto* recorder = dynamic_cast<const providers::PromptRecorder*>(provider);
  if (recorder == nullptr || !registry) return 0;
  base::Result<std::string> schema = registry->LoadSchemaJSON(ctx, kind);
  if (!schema.ok()) return 0;
  return static_cast<int64_t>(recorder->EffectiveSchema(*schema).size());
}

// Record can be any type with these prompt and answer fields that can also be assigned to
// AnalysisResult::Analysis.
template <class Record>
AnalysisResult entityAnalysisResult(const base::Context& ctx, const providers::Provider* provider,
                                    const std::shared_ptr<tools::bot::PromptRegistry>& registry,
                                    const std::string& package_path, const std::string& kind,
                                    const std::vector<std::string>& scene_ids, const Record& record,
                                    const evidenceRead* read) {
  AnalysisResult result;
  tools::bot::EntityProvenance p = buildEntityProvenance(
      package_path, record.user_prompt, scene_ids, record.prompt_id, record.prompt_version, record.prompt_hash,
      static_cast<int64_t>(record.system_prompt.size()), static_cast<int64_t>(record.user_prompt.size()),
      schemaBytes(ctx, provider, registry, kind), read);
  // Set after the fingerprint has been computed and outside p.input, so the same inputs answered
  // by two different models keep the same fingerprint.
  p.made_by = tools::bot::MadeByProvider(provider);
  result.Analysis = record;
  result.LLMResponse = record.llm_response;
  result.EntityProvenance = std::move(p);
  return result;
}

}  // namespace

std::vector<tools::bot::EvidenceScene> evidenceScenesOf(const std::string& package_path,
                                                        const std::vector<std::string>& scene_ids,
                                                        const evidenceRead* read) {
  std::vector<tools::bot::EvidenceScene> out;
  for (const std::string& id : scene_ids) {
    tools::bot::EvidenceScene e{id, ""};
    // A separate flag is needed because an empty fingerprint is a valid value in read. A scene the
    // analysis saw as unanalysed must keep its empty value and not pick up a fingerprint stored
    // since then.
    bool kept = false;
    if (read != nullptr) {
      for (const tools::bot::EvidenceScene& r : *read) {
        if (r.scene_id == id) {
          e.fingerprint = r.fingerprint;
          kept = true;
          break;
        }
      }
    }
    if (!kept) e.fingerprint = storedFingerprint(package_path, id);
    out.push_back(std::move(e));
  }
  return out;
}

tools::bot::EntityProvenance buildEntityProvenance(const std::string& package_path, const std::string& user_prompt,
                                                   const std::vector<std::string>& scene_ids,
                                                   const std::string& prompt_id, const std::string& prompt_version,
                                                   const std::string& prompt_hash, int64_t system_bytes,
                                                   int64_t user_bytes, int64_t schema_bytes,
                                                   const evidenceRead* read) {
  tools::bot::EntityProvenance p;
  p.input.context_sha256 = tools::bot::HashText(user_prompt);
  p.input.prompt = tools::bot::PromptFingerprint{prompt_id, prompt_version, prompt_hash};
  p.input.evidence_scenes = evidenceScenesOf(package_path, scene_ids, read);
  // Compute covers p.input alone, so the digest, prompt identity and evidence scenes must all be
  // set before this line. The byte counts below do not affect it.
  p.fingerprint = p.input.Compute();
  p.prompt_bytes = tools::bot::PromptByteCounts{system_bytes, user_bytes, schema_bytes};
  return p;
}

std::vector<std::string> characterSceneIDs(const std::string& package_path, const std::string& character_id) {
  base::Result<tools::tolqpkg::Model> model = tools::tolqpkg::ReadModel(package_path);
  if (!model.ok()) return {};
  bool found = false;
  return characterScenesOf(*model, character_id, &found);
}

std::vector<std::string> locationSceneIDs(const std::string& package_path, const std::string& location_id) {
  base::Result<tools::tolqpkg::Model> model = tools::tolqpkg::ReadModel(package_path);
  if (!model.ok()) return {};
  return locationScenesOf(*model, location_id);
}

AnalysisResult characterAnalysisResult(const base::Context& ctx, const providers::Provider* provider,
                                       const std::shared_ptr<tools::bot::PromptRegistry>& registry,
                                       const std::string& package_path, const tools::bot::CharacterAnalysis& record,
                                       const std::string& character_id, const evidenceRead* read) {
  // The kind selects the schema to measure. The scene list comes from the model as it is now,
  // while read carries the fingerprints from the time of the analysis.
  return entityAnalysisResult(ctx, provider, registry, package_path, "character",
                              characterSceneIDs(package_path, character_id), record, read);
}

AnalysisResult locationAnalysisResult(const base::Context& ctx, const providers::Provider* provider,
                                      const std::shared_ptr<tools::bot::PromptRegistry>& registry,
                                      const std::string& package_path, const tools::bot::LocationAnalysis& record,
                                      const std::string& location_id, const evidenceRead* read) {
  return entityAnalysisResult(ctx, provider, registry, package_path, "location",
                              locationSceneIDs(package_path, location_id), record, read);
}

std::optional<tools::bot::JSONMap> entityAnalysisPayload(const AnalysisResult& result) {
  if (!result.EntityProvenance) return std::nullopt;
  const tools::bot::EntityProvenance& p = *result.EntityProvenance;
  // Merges into the raw answer text and not the typed Analysis, so the document starts from what
  // the model actually returned.
  return tools::bot::MergeEntityProvenanceInto(result.LLMResponse, p.input.context_sha256, p.input.prompt.id,
                                               p.input.prompt.version, p.input.prompt.hash, p.input.evidence_scenes,
                                               p.fingerprint, p.prompt_bytes.system, p.prompt_bytes.user,
                                               p.prompt_bytes.schema, p.made_by);
}

std::vector<tools::bot::EntityInput> entityEvidence::inputs(const std::string& kind) const {
  std::vector<tools::bot::EntityInput> out;
  auto fill = [&](tools::bot::EntityInput& in, const std::vector<std::string>& scene_ids) {
    for (const std::string& id : scene_ids) {
      auto it = standing.find(id);
      // The ids come from the model and the standing from the scene inputs, so a scene may be
      // missing there. It still gets a default entry, which keeps it listed as evidence of the
      // entity.
      in.scenes[id] = it == standing.end() ? tools::bot::SceneEvidence{} : it->second;
    }
  };
  if (kind == "location") {
    for (const tolq::ModelLocation& l : model.locations) {
      tools::bot::EntityInput in{l.id, l.name, {}};
      fill(in, locationScenesOf(model, l.id));
      out.push_back(std::move(in));
    }
    return out;
  }
  for (const tools::tolqpkg::ModelCharacter& c : model.characters) {
    tools::bot::EntityInput in{c.id, c.name, {}};
    bool found = false;
    fill(in, characterScenesOf(model, c.id, &found));
    out.push_back(std::move(in));
  }
  return out;
}

base::Result<entityEvidence> readEntityEvidence(const std::string& package_path,
                                                const std::vector<tools::bot::SceneInput>& scenes) {
  base::Result<tools::tolqpkg::Model> model = tools::tolqpkg::ReadModel(package_path);
  if (!model.ok()) return base::Errorf("entityInputsFor: read the model: %w", model.error());
  entityEvidence ev;
  ev.model = std::move(*model);
  for (const tools::bot::SceneState& s : tools::bot::EvaluateStaleness(package_path, scenes, {}).scenes) {
    // A scene counts as stale when it was never analysed or has at least one reason: analysed with
    // no reasons gives false, analysed with one reason gives true.
    ev.standing[s.scene_id] = tools::bot::SceneEvidence{storedFingerprint(package_path, s.scene_id),
                                                        !s.analyzed || !s.reasons.empty()};
  }
  ev.labels = sceneLabels(scenes);
  return ev;
}

base::Result<std::vector<tools::bot::EntityInput>> entityInputsFor(const std::string& package_path,
                                                                   const std::string& kind) {
  // Read before the model, so a package that cannot be read at all is reported as "entity
  // staleness: ..." and not with the model error from readEntityEvidence.
  base::Result<std::vector<tools::bot::SceneInput>> scenes = tools::bot::analyzers::SceneInputs(package_path);
  if (!scenes.ok()) return base::Errorf("entity staleness: %w", scenes.error());
  base::Result<entityEvidence> ev = readEntityEvidence(package_path, *scenes);
  if (!ev.ok()) return ev.error();
  return ev->inputs(kind);
}

std::map<std::string, std::string> sceneLabels(const std::vector<tools::bot::SceneInput>& scenes) {
  std::map<std::string, std::string> out;
  // A repeated scene id keeps the label of its last input. Index 0 with a slugline gives "scene 1
  // (INT. KITCHEN - DAY)"; index 4 without one gives "scene 5".
  for (const tools::bot::SceneInput& s : scenes) out[s.scene_id] = tools::bot::SceneLabel(s.index, s.slugline);
  return out;
}

std::optional<std::map<std::string, std::string>> sceneLabelsFor(const std::string& package_path) {
  base::Result<std::vector<tools::bot::SceneInput>> scenes = tools::bot::analyzers::SceneInputs(package_path);
  // No value means unreadable, which callers can tell from the empty map of a package without
  // scenes.
  if (!scenes.ok()) return std::nullopt;
  return sceneLabels(*scenes);
}

}  // namespace tools::botcmd::commands

// Entity provenance: what a character or place analysis was made from (a
// digest of its user prompt, its prompt's identity, the fingerprint of each
// of its scenes' analyses as the analysis read them, the sizes of what it
// sent and the model that made it), the document payload with that record
// merged in, and, for the staleness checks, the present evidence standing
// of every character and place with readable scene labels. Building a
// result never fails: a read that fails leaves its part empty. Command
// thread only.
//
//   AnalysisResult r = characterAnalysisResult(ctx, provider, registry, root, record, id, &read);
//   std::optional<tools::bot::JSONMap> doc = entityAnalysisPayload(r);
#ifndef TOOLS_BOTCMD_COMMANDS_ENTITYPROVENANCE_H_
#define TOOLS_BOTCMD_COMMANDS_ENTITYPROVENANCE_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "zarnu-tools/code/cmd/zarnu-tools/bot/commands/analyzeall.h"
#include "zarnu-tools/code/src/bot/registry.h"
#include "zarnu-tools/code/src/bot/staleness.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::botcmd::commands {

// The scenes of an entity with the fingerprints the analysis read; a scene
// that is not in it is read from the package when the provenance is made.
using evidenceRead = std::vector<tools::bot::EvidenceScene>;

// The evidence scenes of scene_ids in that order: the fingerprint from read
// when it holds the scene, else the stored scene provenance's now (empty
// when there is none).
std::vector<tools::bot::EvidenceScene> evidenceScenesOf(const std::string& package_path,
                                                        const std::vector<std::string>& scene_ids,
                                                        const evidenceRead* read);

// The results with entity provenance of a character or place record.
AnalysisResult characterAnalysisResult(const base::Context& ctx, const providers::Provider* provider,
                                       const std::shared_ptr<tools::bot::PromptRegistry>& registry,
                                       const std::string& package_path, const tools::bot::CharacterAnalysis& record,
                                       const std::string& character_id, const evidenceRead* read = nullptr);
AnalysisResult locationAnalysisResult(const base::Context& ctx, const providers::Provider* provider,
                                      const std::shared_ptr<tools::bot::PromptRegistry>& registry,
                                      const std::string& package_path, const tools::bot::LocationAnalysis& record,
                                      const std::string& location_id, const evidenceRead* read = nullptr);

// The provenance without made_by.
tools::bot::EntityProvenance buildEntityProvenance(const std::string& package_path, const std::string& user_prompt,
                                                   const std::vector<std::string>& scene_ids,
                                                   const std::string& prompt_id, const std::string& prompt_version,
                                                   const std::string& prompt_hash, int64_t system_bytes,
                                                   int64_t user_bytes, int64_t schema_bytes,
                                                   const evidenceRead* read = nullptr);

// The model's scenes the character appears in (story order, each once);
// empty when the model cannot be read or does not hold the character.
std::vector<std::string> characterSceneIDs(const std::string& package_path, const std::string& character_id);
// The model's scenes set at the location (story order, each once).
std::vector<std::string> locationSceneIDs(const std::string& package_path, const std::string& location_id);

// The answer with "_provenance" set to the entity provenance; none without
// a result, a provenance or an answer that is a JSON object.
std::optional<tools::bot::JSONMap> entityAnalysisPayload(const AnalysisResult& result);

// The evidence standing of a package at one moment.
struct entityEvidence {
  tools::tolqpkg::Model model;
  std::map<std::string, tools::bot::SceneEvidence> standing;  // by scene id
  std::map<std::string, std::string> labels;                  // by scene id

  // One input per location for "location", one per character for any other
  // kind, in model order.
  std::vector<tools::bot::EntityInput> inputs(const std::string& kind) const;
};

// "entityInputsFor: read the model: %w" when the model cannot be read.
base::Result<entityEvidence> readEntityEvidence(const std::string& package_path,
                                                const std::vector<tools::bot::SceneInput>& scenes);

// The staleness inputs of every entity of kind; "entity staleness: %w" when
// the scene inputs cannot be read.
base::Result<std::vector<tools::bot::EntityInput>> entityInputsFor(const std::string& package_path,
                                                                   const std::string& kind);

// Scene id to "scene %d (%s)" / "scene %d".
std::map<std::string, std::string> sceneLabels(const std::vector<tools::bot::SceneInput>& scenes);
// The same for a package; none when its scene inputs cannot be read.
std::optional<std::map<std::string, std::string>> sceneLabelsFor(const std::string& package_path);

}  // namespace tools::botcmd::commands

#endif  // TOOLS_BOTCMD_COMMANDS_ENTITYPROVENANCE_H_

// The "_provenance" records of the analysis documents (what an analysis read
// and which model made it), the prompt-identity and model stamps of the typed
// analysis records, the made-by record and the process-wide run id of the
// `bot` commands. The records are plain data; the run id is guarded by its
// own lock, so SetRunID and RunID are safe from several threads.
//
//   SetRunID(*base::GenerateULID());
//   std::optional<MadeBy> by = MadeByProvider(provider.get());
//   StampProvenance(ctx, catalog, &record, "scene-analysis");
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_PROVENANCE_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_PROVENANCE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/story/analysis.h"
#include "zarnu-tools/code/src/bot/catalog.h"
#include "zarnu-tools/code/src/bot/providers/contract.h"

namespace tools::bot {

// The tool's version as the made-by record names it.
inline constexpr std::string_view kToolVersion = "0.84.0";

// The prompt artifact an analysis used.
struct PromptFingerprint {
  std::string id;       // "id", omitted when empty
  std::string version;  // "version", omitted when empty
  std::string hash;     // "hash", omitted when empty
  bool operator==(const PromptFingerprint&) const = default;
  static const jsonx::RecordDesc& JsonFields();
};

// An earlier scene whose recorded analysis fed a scene analysis.
struct PriorSceneRef {
  std::string scene_id;     // "scene_id"
  std::string fingerprint;  // "fingerprint", omitted when empty
  static const jsonx::RecordDesc& JsonFields();
};

// What a scene analysis read.
struct InputFingerprint {
  std::string scene_text_sha256;                      // "scene_text_sha256", omitted when empty
  PromptFingerprint prompt;                           // "prompt"
  std::vector<PriorSceneRef> prior_scenes;            // "prior_scenes", omitted when empty
  std::optional<tolq::AnalysisStoryData> story_data;  // "story_data", omitted when absent

  // "sha256:" and the hex digest over the input's lines (see fingerprint.h).
  std::string Compute() const;
  static const jsonx::RecordDesc& JsonFields();
};

// Which provider and model made an analysis.
struct MadeBy {
  std::string provider;          // "provider"
  std::string model;             // "model"
  std::string producer_version;  // "producer_version", omitted when empty
  static const jsonx::RecordDesc& JsonFields();
};

// "_provenance" of a scene document.
struct AnalysisProvenance {
  InputFingerprint input;         // "input"
  std::string fingerprint;        // "fingerprint"
  std::optional<MadeBy> made_by;  // "made_by", omitted when absent
  static const jsonx::RecordDesc& JsonFields();
};

// A scene in which an entity is present, with its analysis's fingerprint then.
struct EvidenceScene {
  std::string scene_id;     // "scene_id"
  std::string fingerprint;  // "fingerprint", omitted when empty
  static const jsonx::RecordDesc& JsonFields();
};

// What a character or location analysis read.
struct EntityInputFingerprint {
  std::string context_sha256;                  // "context_sha256", omitted when empty
  PromptFingerprint prompt;                    // "prompt"
  std::vector<EvidenceScene> evidence_scenes;  // "evidence_scenes", omitted when empty

  std::string Compute() const;
  static const jsonx::RecordDesc& JsonFields();
};

// Byte lengths of what a character or location call sent.
struct PromptByteCounts {
  int64_t system = 0;  // "system"
  int64_t user = 0;    // "user"
  int64_t schema = 0;  // "schema"
  static const jsonx::RecordDesc& JsonFields();
};

// "_provenance" of a character or location document.
struct EntityProvenance {
  EntityInputFingerprint input;   // "input"
  std::string fingerprint;        // "fingerprint"
  PromptByteCounts prompt_bytes;  // "prompt_bytes"
  std::optional<MadeBy> made_by;  // "made_by", omitted when absent
  static const jsonx::RecordDesc& JsonFields();
};

// A decoded model answer. The stamps reach the answers that also implement
// the setter interfaces below; others are left as they are.
class AnalysisAnswer {
 public:
  virtual ~AnalysisAnswer() = default;
};

// An answer that takes the prompt artifact's id, version and hash.
class ArtifactProvenanceSetter {
 public:
  virtual ~ArtifactProvenanceSetter() = default;
  virtual void SetArtifactProvenance(const ArtifactProvenance& p) = 0;
};

// An answer that takes the provider's name and model.
class ModelProvenanceSetter {
 public:
  virtual ~ModelProvenanceSetter() = default;
  virtual void SetModelProvenance(const std::string& provider, const std::string& model) = 0;
};

// Copies the identity of the prompt artifact prompt_id (the catalogue's
// default version) into result; nothing when catalog is null, result takes
// no such stamp or the catalogue does not know the artifact.
void StampProvenance(const base::Context& ctx, ArtifactCatalog* catalog, AnalysisAnswer* result,
                     const std::string& prompt_id);

// Copies the provider's name and model into result when result takes the
// stamp and the provider tells them (Identifiable).
void StampModelProvenance(AnalysisAnswer* result, const providers::Provider* provider);

// The made-by record of a provider that tells a name and a model that are
// not blank (kept untrimmed), with "zarnu-tools 0.84.0"; none otherwise.
std::optional<MadeBy> MadeByProvider(const providers::Provider* provider);

// Stores the run id, trimmed of surrounding white space.
void SetRunID(std::string_view id);
// The run id; empty until SetRunID.
std::string RunID();

}  // namespace tools::bot

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_PROVENANCE_H_

// Analysis artifacts: the stored result of one model-driven analysis of a
// scene, a character or a location (kinds "analysis/scene",
// "analysis/character", "analysis/location"; derived, read with Get and
// written with Replace). The content is free-form JSON the library does not
// interpret; what the library fixes is the envelope around it: the reserved
// member "_provenance", which records what the analysis was computed from
// and by whom, so that a reader can tell whether it is stale. Every other
// top-level member is a body key.
//
// The envelope writes its own JSON form: the body keys and "_provenance"
// sorted by name together (so "_provenance" comes after keys beginning with
// a digit or a capital letter and before lower-case ones), the members of
// "_provenance" in the order of AnalysisProvenance. Body numbers are held as
// doubles. Get does not validate, so a reader must cope with an artifact
// that lacks its provenance.
//
// Plain values; safe to copy, and safe to read from several threads while no
// one changes them.
//
//   base::Result<tolq::SceneAnalysis> a = tolq::Get<tolq::SceneAnalysis>(ctx, root, scene_id);
//   if (a.ok() && a->provenance) { ... a->provenance->fingerprint ... }
#ifndef TOLQPROTOCOL_STORY_ANALYSIS_H_
#define TOLQPROTOCOL_STORY_ANALYSIS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "tolqprotocol/story/json_value.h"

namespace base {
class FieldSink;
}

namespace jsonx {
class RecordDesc;
struct DecodeOptions;
}  // namespace jsonx

namespace tolq {

// The reserved top-level member of an analysis artifact.
inline constexpr std::string_view kProvenanceKey = "_provenance";

// Sizes in bytes of the parts of the model call; never validated.
struct AnalysisPromptBytes {
  int64_t system = 0;  // "system", omitted when 0: the system prompt
  int64_t user = 0;    // "user", omitted when 0: the user prompt
  int64_t schema = 0;  // "schema", omitted when 0: the output schema sent with the call

  static const jsonx::RecordDesc& JsonFields();
};

// Who produced an analysis.
struct AnalysisMadeBy {
  std::string provider;          // "provider": the model provider's identifier
  std::string model;             // "model": the model's identifier
  std::string producer_version;  // "producer_version", omitted when empty; never validated

  static const jsonx::RecordDesc& JsonFields();
};

// The committed story data an analysis was made from: a ledger change and a
// digest of what the producer read from it. Only the form is checked.
struct AnalysisStoryData {
  std::string change_id;  // "change_id": "change_" and 26 upper-case Crockford characters
  std::string sha256;     // "sha256": "sha256:" and 64 lower-case hexadecimal digits

  static const jsonx::RecordDesc& JsonFields();
  // Prints as {ChangeID:<change id> SHA256:<digest>} under %+v.
  void FormatFields(base::FieldSink& sink) const;
};

// The "_provenance" member.
struct AnalysisProvenance {
  JsonObject input;                                 // "input": what the analysis read; at least one member
  std::string fingerprint;                          // "fingerprint": the producer's hash over input
  std::optional<AnalysisPromptBytes> prompt_bytes;  // "prompt_bytes", omitted when absent or all 0
  std::optional<AnalysisMadeBy> made_by;            // "made_by", omitted when absent

  static const jsonx::RecordDesc& JsonFields();

  // The reference input["story_data"]: none when the member is absent; an
  // error wrapping ErrNotConform() when it is not an object of exactly
  // "change_id" and "sha256" (names matched without regard to case) or
  // either does not have its form.
  base::Result<std::optional<AnalysisStoryData>> StoryData() const;
};

// The envelope shared by the three analysis document types.
struct AnalysisArtifact {
  std::optional<AnalysisProvenance> provenance;  // the decoded "_provenance"
  JsonObject body;                               // every other top-level member

  // Fills the envelope from one JSON object: "_provenance" (null gives an
  // empty provenance; its unknown members are dropped) and the body keys.
  // Failures: the reader's error; "decoding _provenance: ..."; "decoding body
  // key "<key>": ...". After a failure the envelope must not be used.
  base::Error UnmarshalJSON(std::string_view text, const jsonx::DecodeOptions& options);
  // The compact text of the envelope; refuses a body key "_provenance"
  // ("tolq: analysis body carries _provenance, which the envelope models; it
  // is not a body key", wrapping no sentinel). An envelope without
  // provenance is written without the member.
  base::Error MarshalJSON(std::string* out) const;

  // The first failing rule, wrapping ErrNotConform(): a provenance, with an
  // input and a fingerprint; no body key "_provenance"; a made_by naming
  // provider and model; a well-formed story-data reference.
  base::Error Validate() const;

  // The body keys, sorted.
  std::vector<std::string> BodyKeys() const;
};

// An analysis of a scene: analysis/scene/<scene id>/scene.json.
struct SceneAnalysis : AnalysisArtifact {};
// An analysis of a character: analysis/character/<character id>/character.json.
struct CharacterAnalysis : AnalysisArtifact {};
// An analysis of a location: analysis/location/<location id>/location.json.
struct LocationAnalysis : AnalysisArtifact {};

}  // namespace tolq

#endif  // TOLQPROTOCOL_STORY_ANALYSIS_H_

// The scene answer contract and the record of one analysed scene. A scene
// analysis asks the model for one JSON object (schema "scene-schema-3.3.0");
// ParseSceneAnalysisResponse decodes it into LLMSceneAnalysis strictly (exact
// member names, unknown members ignored, null leaves a field empty, a wrong
// type, a repeated member or invalid UTF-8 fails), and
// ConvertToSceneAnalysis turns it into the SceneAnalysis record that the
// analysis commands store and print. The review records say what the guards
// and the stage-one review decided about an answer. Plain data; safe to copy,
// and to read from several threads while none writes.
//
//   base::Result<LLMSceneAnalysis> a = ParseSceneAnalysisResponse(answer);
//   if (!a.ok()) return a.error();   // a parse failure: call the model again
//   SceneAnalysis record = ConvertToSceneAnalysis(&*a);
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_SCENEANALYSIS_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_SCENEANALYSIS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/jsonx/raw.h"
#include "tolqprotocol/story/analysis.h"
#include "tolqprotocol/story/json_value.h"
#include "zarnu-tools/code/src/bot/catalog.h"
#include "zarnu-tools/code/src/bot/provenance.h"
#include "zarnu-tools/code/src/bot/timestamp.h"

namespace tools::bot {

// The schema id every stored scene analysis names.
inline constexpr std::string_view kSceneSchemaID = "scene-schema-3.3.0";

// "narrative" of a scene answer.
struct LLMSceneNarrative {
  std::vector<std::string> themes;      // "themes"
  std::vector<std::string> plot_beats;  // "plot_beats"
  std::string emotional_tone;           // "emotional_tone"
  std::string story_role;               // "story_role"
  static const jsonx::RecordDesc& JsonFields();
};

// One entry of "speaking_characters".
struct LLMCharacterInfo {
  std::string name;             // "name"
  std::string goal;             // "goal"
  std::string emotional_state;  // "emotional_state"
  static const jsonx::RecordDesc& JsonFields();
};

// One entry of "character_interactions".
struct LLMCharacterInteraction {
  std::string from;               // "from"
  std::string to;                 // "to"
  std::string interaction_type;   // "interaction_type"
  std::string emotional_valence;  // "emotional_valence"
  std::string significance;       // "significance"
  std::string description;        // "description"
  static const jsonx::RecordDesc& JsonFields();
};

// One entry of "arc_moments".
struct LLMArcMoment {
  std::string character;        // "character"
  std::string arc_type;         // "arc_type"
  std::string milestone_type;   // "milestone_type"
  std::string description;      // "description"
  std::string emotional_shift;  // "emotional_shift"
  static const jsonx::RecordDesc& JsonFields();
};

// One answer about a pending stage-one record (labels as the model wrote them).
struct PendingSuggestion {
  std::string record_id;                        // "record_id"
  std::string suggestion;                       // "suggestion"
  std::string bind_to;                          // "bind_to"
  std::vector<std::string> evidence_event_ids;  // "evidence_event_ids"
  static const jsonx::RecordDesc& JsonFields();
};

// One answer about a thread the closing scene must close.
struct ClosureThread {
  std::string thread;                           // "thread"
  std::string status;                           // "status"
  std::vector<std::string> evidence_event_ids;  // "evidence_event_ids"
  static const jsonx::RecordDesc& JsonFields();
};

// The decoded scene answer.
struct LLMSceneAnalysis {
  std::string title;                                            // "title"
  std::string summary;                                          // "summary"
  std::optional<LLMSceneNarrative> narrative;                   // "narrative", omitted when absent
  std::string pacing;                                           // "pacing"
  std::vector<LLMCharacterInfo> speaking_characters;            // "speaking_characters"
  std::vector<LLMCharacterInteraction> character_interactions;  // "character_interactions"
  std::vector<LLMArcMoment> arc_moments;                        // "arc_moments"
  std::vector<PendingSuggestion> pending_suggestions;           // "pending_suggestions"
  std::vector<ClosureThread> closure;                           // "closure"
  static const jsonx::RecordDesc& JsonFields();
};

// One deterministic decision taken on a model answer.
struct ResponseReview {
  std::string field;    // "field"
  std::string written;  // "written"
  std::string outcome;  // "outcome": "removed", "missing" or "kept as written"
  std::string reason;   // "reason"
  static const jsonx::RecordDesc& JsonFields();
};

// One reviewed pending suggestion.
struct SuggestionReview {
  std::string record_id;                        // "record_id"
  std::string suggestion;                       // "suggestion"
  std::string bind_to;                          // "bind_to"
  std::vector<std::string> evidence_event_ids;  // "evidence_event_ids"
  std::string kind;                             // "kind", omitted when empty
  std::string outcome;                          // "outcome"
  std::string reason;                           // "reason", omitted when empty
  std::vector<std::string> speaker_ids;         // "speaker_ids", omitted when empty
  static const jsonx::RecordDesc& JsonFields();
};

// The record of one analysed scene. The last five members are never
// serialised: they carry what the stored document's "_provenance",
// "_pending_suggestions" and "_response_review" are built from.
struct SceneAnalysis : AnalysisAnswer, ArtifactProvenanceSetter, ModelProvenanceSetter {
  std::string scene_id;                                     // "scene_id"
  int64_t scene_index = 0;                                  // "scene_index"
  std::string story_id;                                     // "story_id", omitted when empty
  std::string mood;                                         // "mood"
  std::string pacing;                                       // "pacing"
  std::string theme;                                        // "theme"
  bool turning_point = false;                               // "turning_point"
  std::string summary;                                      // "summary"
  std::vector<std::string> key_moments;                     // "key_moments", omitted when empty
  std::map<std::string, tolq::JsonValue> analysis;          // "analysis", omitted when empty
  Timestamp created_at;                                     // "created_at"
  jsonx::RawValue full_analysis_json;                       // "full_analysis_json", omitted when empty
  std::string entity_extraction_response;                   // "entity_extraction_response", omitted when empty
  std::string prompt_template;                              // "prompt_template", omitted when empty
  std::string system_prompt;                                // "system_prompt", omitted when empty
  std::string user_prompt;                                  // "user_prompt", omitted when empty
  std::string llm_response;                                 // "llm_response", omitted when empty
  std::string response_schema;                              // "response_schema", omitted when empty
  std::string prompt_id;                                    // "prompt_id", omitted when empty
  std::string prompt_version;                               // "prompt_version", omitted when empty
  std::string prompt_hash;                                  // "prompt_hash", omitted when empty
  std::string provider;                                     // "provider", omitted when empty
  std::string model;                                        // "model", omitted when empty
  std::optional<tolq::AnalysisStoryData> story_data;        // never serialised
  std::vector<SuggestionReview> pending_suggestions;        // never serialised
  std::vector<ResponseReview> response_review;              // never serialised
  std::optional<std::vector<std::string>> prior_scene_ids;  // never serialised; absent: not recorded
  // never serialised: the "_provenance" fingerprint of each earlier document
  // the prompt carried, as read then, beside prior_scene_ids ("" for none)
  std::optional<std::vector<std::string>> prior_scene_fingerprints;

  // The prompt-identity stamp: prompt id, version and hash.
  void SetArtifactProvenance(const ArtifactProvenance& p) override;
  // The model stamp: provider and model names.
  void SetModelProvenance(const std::string& provider_name, const std::string& model_name) override;
  static const jsonx::RecordDesc& JsonFields();
};

// Decodes a scene answer; "failed to unmarshal LLM response: %w".
base::Result<LLMSceneAnalysis> ParseSceneAnalysisResponse(std::string_view answer);

// The record of a decoded answer (an empty record for null); never fails.
SceneAnalysis ConvertToSceneAnalysis(const LLMSceneAnalysis* answer);

}  // namespace tools::bot

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_SCENEANALYSIS_H_

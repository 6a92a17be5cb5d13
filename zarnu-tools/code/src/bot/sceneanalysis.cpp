/*
 * Maps the scene records to their JSON member names, decodes a model answer and condenses it into
 * the record of one scene. ParseSceneAnalysisResponse fills an LLMSceneAnalysis through the field
 * tables, and ConvertToSceneAnalysis picks the summary values out of it and marshals the whole
 * answer back into the record. The two provenance setters then stamp that record, since the
 * conversion leaves those fields empty. The tables serve both directions, so changing a name in
 * one alters what is read as well as what is written.
 */
#include "zarnu-tools/code/src/bot/sceneanalysis.h"

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tools::bot {

using jsonx::Field;
using jsonx::kOmitEmpty;
using jsonx::kOmitZero;

// The table is built on the first call, which C++ makes safe between threads, and is never
// deleted, so the returned reference stays valid until the process ends. The other JsonFields
// methods work the same way. The quoted names are the JSON contract; renaming a C++ member does
// not require changing them.
const jsonx::RecordDesc& LLMSceneNarrative::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("themes", &LLMSceneNarrative::themes),
      Field("plot_beats", &LLMSceneNarrative::plot_beats),
      Field("emotional_tone", &LLMSceneNarrative::emotional_tone),
      Field("story_role", &LLMSceneNarrative::story_role),
  });
  return *d;
}

const jsonx::RecordDesc& LLMCharacterInfo::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("name", &LLMCharacterInfo::name),
      Field("goal", &LLMCharacterInfo::goal),
      Field("emotional_state", &LLMCharacterInfo::emotional_state),
  });
  return *d;
}

const jsonx::RecordDesc& LLMCharacterInteraction::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("from", &LLMCharacterInteraction::from),
      Field("to", &LLMCharacterInteraction::to),
      Field("interaction_type", &LLMCharacterInteraction::interaction_type),
      Field("emotional_valence", &LLMCharacterInteraction::emotional_valence),
      Field("significance", &LLMCharacterInteraction::significance),
      Field("description", &LLMCharacterInteraction::description),
  });
  return *d;
}

const jsonx::RecordDesc& LLMArcMoment::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("character", &LLMArcMoment::character),
      Field("arc_type", &LLMArcMoment::arc_type),
      Field("milestone_type", &LLMArcMoment::milestone_type),
      Field("description", &LLMArcMoment::description),
      Field("emotional_shift", &LLMArcMoment::emotional_shift),
  });
  return *d;
}

// SuggestionReview carries these same four names, so a rename here makes an answer and its review
// differ.
const jsonx::RecordDesc& PendingSuggestion::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("record_id", &PendingSuggestion::record_id),
      Field("suggestion", &PendingSuggestion::suggestion),
      Field("bind_to", &PendingSuggestion::bind_to),
      Field("evidence_event_ids", &PendingSuggestion::evidence_event_ids),
  });
  return *d;
}

const jsonx::RecordDesc& ClosureThread::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("thread", &ClosureThread::thread),
      Field("status", &ClosureThread::status),
      Field("evidence_event_ids", &ClosureThread::evidence_event_ids),
  });
  return *d;
}

// kOmitZero leaves out a narrative that was absent. ConvertToSceneAnalysis marshals through this
// table, so its copy of the answer has no "narrative" member in that case, while empty strings and
// lists elsewhere carry no omit option.
const jsonx::RecordDesc& LLMSceneAnalysis::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("title", &LLMSceneAnalysis::title),
      Field("summary", &LLMSceneAnalysis::summary),
      Field("narrative", &LLMSceneAnalysis::narrative, kOmitZero),
      Field("pacing", &LLMSceneAnalysis::pacing),
      Field("speaking_characters", &LLMSceneAnalysis::speaking_characters),
      Field("character_interactions", &LLMSceneAnalysis::character_interactions),
      Field("arc_moments", &LLMSceneAnalysis::arc_moments),
      Field("pending_suggestions", &LLMSceneAnalysis::pending_suggestions),
      Field("closure", &LLMSceneAnalysis::closure),
  });
  return *d;
}

const jsonx::RecordDesc& ResponseReview::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("field", &ResponseReview::field),
      Field("written", &ResponseReview::written),
      Field("outcome", &ResponseReview::outcome),
      Field("reason", &ResponseReview::reason),
  });
  return *d;
}

// The members without kOmitEmpty are written even when empty, so a reader can tell an empty
// "bind_to" from a missing "kind".
const jsonx::RecordDesc& SuggestionReview::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("record_id", &SuggestionReview::record_id),
      Field("suggestion", &SuggestionReview::suggestion),
      Field("bind_to", &SuggestionReview::bind_to),
      Field("evidence_event_ids", &SuggestionReview::evidence_event_ids),
      Field("kind", &SuggestionReview::kind, kOmitEmpty),
      Field("outcome", &SuggestionReview::outcome),
      Field("reason", &SuggestionReview::reason, kOmitEmpty),
      Field("speaker_ids", &SuggestionReview::speaker_ids, kOmitEmpty),
  });
  return *d;
}

// This table decides what of the record reaches JSON: a member not listed is lost when the record
// is written and read back. "scene_index" and "turning_point" have no omit option, so 0 and false
// are written out.
const jsonx::RecordDesc& SceneAnalysis::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("scene_id", &SceneAnalysis::scene_id),
      Field("scene_index", &SceneAnalysis::scene_index),
      Field("story_id", &SceneAnalysis::story_id, kOmitEmpty),
      Field("mood", &SceneAnalysis::mood),
      Field("pacing", &SceneAnalysis::pacing),
      Field("theme", &SceneAnalysis::theme),
      Field("turning_point", &SceneAnalysis::turning_point),
      Field("summary", &SceneAnalysis::summary),
      Field("key_moments", &SceneAnalysis::key_moments, kOmitEmpty),
      Field("analysis", &SceneAnalysis::analysis, kOmitEmpty),
      Field("created_at", &SceneAnalysis::created_at),
      Field("full_analysis_json", &SceneAnalysis::full_analysis_json, kOmitEmpty),
      Field("entity_extraction_response", &SceneAnalysis::entity_extraction_response, kOmitEmpty),
      Field("prompt_template", &SceneAnalysis::prompt_template, kOmitEmpty),
      Field("system_prompt", &SceneAnalysis::system_prompt, kOmitEmpty),
      Field("user_prompt", &SceneAnalysis::user_prompt, kOmitEmpty),
      Field("llm_response", &SceneAnalysis::llm_response, kOmitEmpty),
      Field("response_schema", &SceneAnalysis::response_schema, kOmitEmpty),
      Field("prompt_id", &SceneAnalysis::prompt_id, kOmitEmpty),
      Field("prompt_version", &SceneAnalysis::prompt_version, kOmitEmpty),
      Field("prompt_hash", &SceneAnalysis::prompt_hash, kOmitEmpty),
      Field("provider", &SceneAnalysis::provider, kOmitEmpty),
      Field("model", &SceneAnalysis::model, kOmitEmpty),
  });
  return *d;
}

// Overwrites all three fields together, so a second stamp leaves nothing of the first. An empty
// value drops its member from the JSON, because the table marks them kOmitEmpty.
void SceneAnalysis::SetArtifactProvenance(const ArtifactProvenance& p) {
  prompt_id = p.id;
  prompt_version = p.version;
  prompt_hash = p.hash;
}

void SceneAnalysis::SetModelProvenance(const std::string& provider_name, const std::string& model_name) {
  provider = provider_name;
  model = model_name;
}

base::Result<LLMSceneAnalysis> ParseSceneAnalysisResponse(std::string_view answer) {
  LLMSceneAnalysis out;
  // The error is true when decoding failed. Members filled before the failure are discarded with
  // out, so a caller gets a complete answer or an error. The %w keeps the decoder's error in the
  // chain as a cause.
  if (base::Error err = jsonx::Unmarshal(answer, &out)) {
    return base::Errorf("failed to unmarshal LLM response: %w", err);
  }
  return out;
}

// Fills only what the answer can supply. The scene id, index, story id, creation time, prompts and
// provenance keep their defaults, so the caller has to set them before storing the record.
SceneAnalysis ConvertToSceneAnalysis(const LLMSceneAnalysis* answer) {
  SceneAnalysis record;
  if (answer == nullptr) return record;
  record.summary = answer->summary;
  record.pacing = answer->pacing;
  std::string first_theme;
  // Both tests are needed before front(): narrative may be absent, and front() on an empty vector
  // is undefined.
  if (answer->narrative && !answer->narrative->themes.empty()) first_theme = answer->narrative->themes.front();
  record.mood = answer->narrative ? answer->narrative->emotional_tone : "";
  // The first theme stands in for a missing tone. Themes "loss" and "hope" with an empty tone give
  // mood "loss" and theme "loss"; with the tone "tense" the mood is "tense" and the theme stays
  // "loss". Without a narrative both stay empty.
  if (record.mood.empty()) record.mood = first_theme;
  record.theme = first_theme;
  // One matching moment is enough, and later moments cannot reset the flag. The comparison is
  // exact, so "Climax" does not count.
  for (const LLMArcMoment& m : answer->arc_moments) {
    if (m.milestone_type == "climax" || m.milestone_type == "resolution") record.turning_point = true;
  }
  base::Result<std::string> full = jsonx::Marshal(*answer);
  // A marshalling failure is not reported: the record comes back with its summary values, but
  // full_analysis_json and analysis stay empty.
  if (!full.ok()) return record;
  record.full_analysis_json.text = *full;
  // The same text is held twice, as raw JSON above and here as a JSON string under one key, so a
  // reader of this copy has to parse the string again.
  record.analysis = {{"_full_analysis", tolq::JsonValue::String(*full)}};
  return record;
}

}  // namespace tools::bot

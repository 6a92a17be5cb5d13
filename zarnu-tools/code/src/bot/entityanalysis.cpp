/*
 * Maps the character, location and relationship analysis records to their JSON fields and stamps
 * analyses with where they came from. Each JsonFields builds a table that pairs a JSON key with a
 * member pointer and, for some, an omit flag. The setters copy prompt and model details into
 * members which those tables also list, so they must run before a record is written out for the
 * details to appear. The two setters touch separate members and can be called in either order.
 */
#include "zarnu-tools/code/src/bot/entityanalysis.h"

#include "tolqprotocol/jsonx/jsonx.h"

namespace tools::bot {

using jsonx::Field;
using jsonx::kOmitEmpty;
using jsonx::kOmitZero;

// The key strings are the external format and do not depend on the member names: renaming a member
// leaves the JSON alone, while changing a string changes it.
const jsonx::RecordDesc& AnalyzedRelationship::JsonFields() {
  using R = AnalyzedRelationship;
  // Built on the first call, which the language makes safe between threads, and deliberately not
  // deleted, so the returned reference stays valid even while other statics are being destroyed at
  // exit. The other two tables work the same way.
  static const auto* d = new jsonx::RecordDesc({
      Field("character_name", &R::character_name),
      Field("character_id", &R::character_id, kOmitEmpty),
      Field("character_resolution", &R::character_resolution, kOmitEmpty),
      Field("character_candidates", &R::character_candidates, kOmitEmpty),
      Field("relationship_type", &R::relationship_type),
      Field("evolution", &R::evolution, kOmitEmpty),
      Field("conflict_harmony", &R::conflict_harmony, kOmitEmpty),
      Field("impact_on_character", &R::impact_on_character, kOmitEmpty),
  });
  return *d;
}

// The members without a flag form the core of the record; the flagged ones are details that may be
// missing. gender_inferred and age_inferred use kOmitZero where the other flagged members use
// kOmitEmpty, so keep that distinction when adding one.
const jsonx::RecordDesc& CharacterAnalysis::JsonFields() {
  using C = CharacterAnalysis;
  static const auto* d = new jsonx::RecordDesc({
      Field("character_id", &C::character_id),
      Field("name", &C::name),
      Field("traits", &C::traits),
      Field("arc", &C::arc),
      Field("goals", &C::goals),
      Field("conflicts", &C::conflicts),
      Field("relationships", &C::relationships, kOmitEmpty),
      Field("summary", &C::summary),
      Field("analysis", &C::analysis, kOmitEmpty),
      Field("created_at", &C::created_at),
      Field("gender", &C::gender, kOmitEmpty),
      Field("gender_confidence", &C::gender_confidence, kOmitEmpty),
      Field("gender_inferred", &C::gender_inferred, kOmitZero),
      Field("age_range", &C::age_range, kOmitEmpty),
      Field("age_confidence", &C::age_confidence, kOmitEmpty),
      Field("age_inferred", &C::age_inferred, kOmitZero),
      Field("prompt_template", &C::prompt_template, kOmitEmpty),
      Field("system_prompt", &C::system_prompt, kOmitEmpty),
      Field("user_prompt", &C::user_prompt, kOmitEmpty),
      Field("llm_response", &C::llm_response, kOmitEmpty),
      Field("response_schema", &C::response_schema, kOmitEmpty),
      Field("prompt_id", &C::prompt_id, kOmitEmpty),
      Field("prompt_version", &C::prompt_version, kOmitEmpty),
      Field("prompt_hash", &C::prompt_hash, kOmitEmpty),
      Field("provider", &C::provider, kOmitEmpty),
      Field("model", &C::model, kOmitEmpty),
      Field("attention_tier", &C::attention_tier, kOmitEmpty),
  });
  return *d;
}

// Shares its prompt, response and model keys with the character table, but the two lists are
// separate: a key added to one does not appear in the other.
const jsonx::RecordDesc& LocationAnalysis::JsonFields() {
  using L = LocationAnalysis;
  static const auto* d = new jsonx::RecordDesc({
      Field("location_id", &L::location_id),
      Field("name", &L::name),
      Field("mood", &L::mood),
      Field("changes", &L::changes),
      Field("significance", &L::significance),
      Field("summary", &L::summary),
      Field("analysis", &L::analysis, kOmitEmpty),
      Field("created_at", &L::created_at),
      Field("prompt_template", &L::prompt_template, kOmitEmpty),
      Field("system_prompt", &L::system_prompt, kOmitEmpty),
      Field("user_prompt", &L::user_prompt, kOmitEmpty),
      Field("llm_response", &L::llm_response, kOmitEmpty),
      Field("response_schema", &L::response_schema, kOmitEmpty),
      Field("prompt_id", &L::prompt_id, kOmitEmpty),
      Field("prompt_version", &L::prompt_version, kOmitEmpty),
      Field("prompt_hash", &L::prompt_hash, kOmitEmpty),
      Field("provider", &L::provider, kOmitEmpty),
      Field("model", &L::model, kOmitEmpty),
  });
  return *d;
}

// Overwrites all three members together, so the id, version and hash describe the same artifact.
// Empty values in p replace earlier ones.
void CharacterAnalysis::SetArtifactProvenance(const ArtifactProvenance& p) {
  prompt_id = p.id;
  prompt_version = p.version;
  prompt_hash = p.hash;
}

// Replaces both names at once, so a second call leaves no mix of an old provider and a new model.
void CharacterAnalysis::SetModelProvenance(const std::string& provider_name, const std::string& model_name) {
  provider = provider_name;
  model = model_name;
}

// Repeats the character version for a separate type; a new provenance member has to be copied in
// both.
void LocationAnalysis::SetArtifactProvenance(const ArtifactProvenance& p) {
  prompt_id = p.id;
  prompt_version = p.version;
  prompt_hash = p.hash;
}

// Leaves the prompt members untouched, so a change of model does not disturb the recorded
// artifact.
void LocationAnalysis::SetModelProvenance(const std::string& provider_name, const std::string& model_name) {
  provider = provider_name;
  model = model_name;
}

}  // namespace tools::bot

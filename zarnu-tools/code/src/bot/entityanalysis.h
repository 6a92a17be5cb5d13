// The stored records of the character and location analyses, and the
// relationship entries of a character analysis with their name outcomes.
// Both records take the prompt-identity and the model stamps. Plain data;
// safe to copy, and to read from several threads while none writes.
#ifndef ZARNU_TOOLS_CODE_SRC_BOT_ENTITYANALYSIS_H_
#define ZARNU_TOOLS_CODE_SRC_BOT_ENTITYANALYSIS_H_

#include <map>
#include <string>
#include <vector>

#include "tolqprotocol/jsonx/fields.h"
#include "tolqprotocol/story/json_value.h"
#include "zarnu-tools/code/src/bot/catalog.h"
#include "zarnu-tools/code/src/bot/provenance.h"
#include "zarnu-tools/code/src/bot/timestamp.h"

namespace tools::bot {

// One relationship of a character analysis.
struct AnalyzedRelationship {
  std::string character_name;                     // "character_name": the other character as the model named it
  std::string character_id;                       // "character_id", omitted when empty
  std::string character_resolution;               // "character_resolution", omitted when empty
  std::vector<std::string> character_candidates;  // "character_candidates", omitted when empty
  std::string relationship_type;                  // "relationship_type"
  std::string evolution;                          // "evolution", omitted when empty
  std::string conflict_harmony;                   // "conflict_harmony", omitted when empty
  std::string impact_on_character;                // "impact_on_character", omitted when empty
  static const jsonx::RecordDesc& JsonFields();
};

// A character analysis; "relationships", "analysis" and every member from
// "gender" on are omitted when empty.
struct CharacterAnalysis : AnalysisAnswer, ArtifactProvenanceSetter, ModelProvenanceSetter {
  std::string character_id;                         // "character_id"
  std::string name;                                 // "name"
  std::vector<std::string> traits;                  // "traits"
  std::string arc;                                  // "arc"
  std::vector<std::string> goals;                   // "goals"
  std::vector<std::string> conflicts;               // "conflicts"
  std::vector<AnalyzedRelationship> relationships;  // "relationships"
  std::string summary;                              // "summary"
  std::map<std::string, tolq::JsonValue> analysis;  // "analysis"
  Timestamp created_at;                             // "created_at"
  std::string gender;                               // "gender"
  std::string gender_confidence;                    // "gender_confidence": "high" for a stated gender
  bool gender_inferred = false;                     // "gender_inferred"
  std::string age_range;                            // "age_range"
  std::string age_confidence;                       // "age_confidence": "high" for a stated age
  bool age_inferred = false;                        // "age_inferred"
  std::string prompt_template;                      // "prompt_template"
  std::string system_prompt;                        // "system_prompt"
  std::string user_prompt;                          // "user_prompt"
  std::string llm_response;                         // "llm_response"
  std::string response_schema;                      // "response_schema"
  std::string prompt_id;                            // "prompt_id"
  std::string prompt_version;                       // "prompt_version"
  std::string prompt_hash;                          // "prompt_hash"
  std::string provider;                             // "provider"
  std::string model;                                // "model"
  std::string attention_tier;                       // "attention_tier"

  void SetArtifactProvenance(const ArtifactProvenance& p) override;
  void SetModelProvenance(const std::string& provider_name, const std::string& model_name) override;
  static const jsonx::RecordDesc& JsonFields();
};

// A location analysis; "analysis" and every member from "prompt_template"
// on are omitted when empty.
struct LocationAnalysis : AnalysisAnswer, ArtifactProvenanceSetter, ModelProvenanceSetter {
  std::string location_id;                          // "location_id"
  std::string name;                                 // "name"
  std::string mood;                                 // "mood"
  std::vector<std::string> changes;                 // "changes"
  std::string significance;                         // "significance"
  std::string summary;                              // "summary"
  std::map<std::string, tolq::JsonValue> analysis;  // "analysis"
  Timestamp created_at;                             // "created_at"
  std::string prompt_template;                      // "prompt_template"
  std::string system_prompt;                        // "system_prompt"
  std::string user_prompt;                          // "user_prompt"
  std::string llm_response;                         // "llm_response"
  std::string response_schema;                      // "response_schema"
  std::string prompt_id;                            // "prompt_id"
  std::string prompt_version;                       // "prompt_version"
  std::string prompt_hash;                          // "prompt_hash"
  std::string provider;                             // "provider"
  std::string model;                                // "model"

  void SetArtifactProvenance(const ArtifactProvenance& p) override;
  void SetModelProvenance(const std::string& provider_name, const std::string& model_name) override;
  static const jsonx::RecordDesc& JsonFields();
};

}  // namespace tools::bot

#endif  // ZARNU_TOOLS_CODE_SRC_BOT_ENTITYANALYSIS_H_

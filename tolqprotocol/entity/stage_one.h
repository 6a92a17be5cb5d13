// StageOneSceneResult is the record of stage-one extraction's work on one
// scene (story/stage1/scene/<scene id>.json, kind
// "story/stage1-scene-result", durable): the chain of attempts, oldest
// first, each with who produced it, the state of its five facets, the claim
// records it produced, and, when a facet failed, a coded failure and perhaps
// the model's raw reply. Also the check whether the identity a claim is
// bound to is still held by the story.
//
// Plain values; safe to copy and to read from several threads.
#ifndef TOLQPROTOCOL_ENTITY_STAGE_ONE_H_
#define TOLQPROTOCOL_ENTITY_STAGE_ONE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tolqprotocol/claims/story_bytes.h"
#include "tolqprotocol/story/story_index.h"

namespace jsonx {
class RecordDesc;
}

namespace tolq {

// The version every result carries.
inline constexpr std::string_view kStageOneSceneResultVersion = "tolq.stage1-scene-result.v1";
// The longest raw reply text an attempt keeps, in bytes.
inline constexpr size_t kStageOneResponseLimit = 65536;

struct StageOnePrompt {
  std::string id;       // "id"
  std::string version;  // "version"
  static const jsonx::RecordDesc& JsonFields();
};

struct StageOneSceneProducer {
  std::string tool;                      // "tool"
  std::string version;                   // "version"
  std::string commit;                    // "commit"
  std::string provider;                  // "provider", omitted when empty
  std::string model;                     // "model", omitted when empty
  std::string ledger_run_id;             // "ledgerRunId", omitted when empty: a "run_" id
  std::optional<StageOnePrompt> prompt;  // "prompt", omitted when absent
  static const jsonx::RecordDesc& JsonFields();
};

// Each "complete", "partial" or "failed".
struct StageOneSceneFacets {
  std::string entities;    // "entities"
  std::string objects;     // "objects"
  std::string locations;   // "locations"
  std::string relations;   // "relations"
  std::string references;  // "references"
  static const jsonx::RecordDesc& JsonFields();
};

struct StageOneWrongType {
  std::string field;     // "field"
  std::string expected;  // "expected"
  std::string actual;    // "actual"
  static const jsonx::RecordDesc& JsonFields();
};

struct StageOneInvalidValue {
  std::string field;   // "field"
  std::string reason;  // "reason"
  static const jsonx::RecordDesc& JsonFields();
};

// How a reply broke the output contract; each list omitted when empty.
struct StageOneContractViolation {
  std::vector<std::string> missing_fields;           // "missingFields"
  std::vector<std::string> unexpected_fields;        // "unexpectedFields"
  std::vector<StageOneWrongType> wrong_types;        // "wrongTypes"
  std::vector<StageOneInvalidValue> invalid_values;  // "invalidValues"
  static const jsonx::RecordDesc& JsonFields();
};

struct StageOneSceneFailure {
  // "code": "provider_error", "provider_auth", "timeout",
  // "unparseable_response", "contract_violation", "empty_response",
  // "refusal", "processing_failed" or "inference_accounting_failed".
  std::string code;
  std::string message;                                // "message"
  bool retryable = false;                             // "retryable", always written
  std::optional<StageOneContractViolation> contract;  // "contract", exactly for "contract_violation"
  static const jsonx::RecordDesc& JsonFields();
};

struct StageOneModelResponse {
  std::string text;        // "text": at most kStageOneResponseLimit bytes
  bool truncated = false;  // "truncated"
  static const jsonx::RecordDesc& JsonFields();
};

struct StageOneSceneAttempt {
  std::string id;                  // "id": "attempt_" and a ULID
  std::string retry_of;            // "retryOf", omitted when empty
  std::string source_hash;         // "sourceHash"
  std::string at;                  // "at": RFC 3339
  StageOneSceneProducer producer;  // "producer"
  StageOneSceneFacets facets;      // "facets"
  // The claims produced, each list present and strictly ascending.
  std::optional<std::vector<std::string>> entity_appearance_ids;    // "entityAppearanceIds"
  std::optional<std::vector<std::string>> object_appearance_ids;    // "objectAppearanceIds"
  std::optional<std::vector<std::string>> location_appearance_ids;  // "locationAppearanceIds"
  std::optional<std::vector<std::string>> relation_candidate_ids;   // "relationCandidateIds"
  std::optional<std::vector<std::string>> reference_ids;            // "referenceIds"
  std::optional<StageOneSceneFailure> failure;                      // "failure", omitted when absent
  std::optional<StageOneModelResponse> response;                    // "response", omitted when absent
  static const jsonx::RecordDesc& JsonFields();
};

struct StageOneSceneResult {
  std::string schema_version;                  // "schemaVersion": kStageOneSceneResultVersion
  std::string scene_id;                        // "sceneId"
  std::vector<StageOneSceneAttempt> attempts;  // "attempts": oldest first

  static const jsonx::RecordDesc& JsonFields();

  // The first of rules 1-8 that fails, wrapping ErrNotConform(); %d in the
  // texts is the attempt's position from 0.
  base::Error Validate() const;
};

// Whether the identity id is still held by the story, over files and
// index: a "character_" or "object_" id listed in the index whose profile
// decodes, validates and has an empty or equal id; a "location_" id
// resolved through the redirects of files, then tested likewise. Anything
// else, or any failure, is false.
bool stageOneBoundEntityCurrent(const StoryFileMap& files, std::string_view id, const StoryIndex& index);

}  // namespace tolq

#endif  // TOLQPROTOCOL_ENTITY_STAGE_ONE_H_

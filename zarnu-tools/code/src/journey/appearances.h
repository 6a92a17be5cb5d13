// The deterministic half of a character's journey: the scenes in which the
// character appears, in story order, with the evidence of each
// (CollectAppearances), cut into fixed-size windows (ChunkAppearances) for a
// model to summarise. Nothing is called or written here; pure functions.
#ifndef TOOLS_JOURNEY_APPEARANCES_H_
#define TOOLS_JOURNEY_APPEARANCES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tolqprotocol/jsonx/fields.h"
#include "zarnu-tools/code/src/tolq/cast.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::journey {

// One scene in which the character appears.
struct AppearanceEvidence {
  std::string SceneID;                             // "scene_id"
  int64_t SceneIndex = 0;                          // "scene_index"
  std::string Slugline;                            // "slugline"
  std::string Synopsis;                            // "synopsis", omitted when empty
  int64_t DialogueCount = 0;                       // "dialogue_count"
  std::vector<std::string> SampledDialogue;        // first five lines; omitted when empty
  std::vector<std::string> ActionMentions;         // action texts naming the character
  std::vector<std::string> CoPresentCharacterIDs;  // sorted, no repeats
  std::vector<std::string> NeighborSceneIDs;       // the scenes before and after
  static const jsonx::RecordDesc& JsonFields();
};

// The first and last appearance of a window.
struct SceneRange {
  int64_t StartIndex = 0;  // "start_index"
  int64_t EndIndex = 0;    // "end_index"
  std::string StartID;     // "start_id"
  std::string EndID;       // "end_id"
  static const jsonx::RecordDesc& JsonFields();
};

using OptionalList = std::optional<std::vector<std::string>>;

// A model's summary of one window. A list is present when the answer holds
// an array for it; missing or null leaves it absent.
struct ChunkSummary {
  std::string SchemaVersion;  // stamped "1.0.0"
  std::string CharacterID;    // stamped from the chunk
  int64_t ChunkIndex = 0;     // stamped from the chunk
  SceneRange Range;           // "scene_range", stamped from the chunk
  std::string StartState;
  std::string EndState;
  OptionalList Goals;
  OptionalList Decisions;
  OptionalList RelationshipShifts;
  OptionalList Conflicts;
  OptionalList DialogueObservations;
  OptionalList UnresolvedThreads;
  OptionalList EvidenceSceneIDs;  // each a scene id of the chunk's appearances
  static const jsonx::RecordDesc& JsonFields();
};

// One window of a character's appearances.
struct JourneyChunk {
  std::string SchemaVersion = "1.0.0";
  std::string CharacterID;
  int64_t ChunkIndex = 0;
  int64_t TotalChunks = 0;
  SceneRange Range;  // "scene_range"
  std::vector<AppearanceEvidence> Appearances;
  std::optional<ChunkSummary> Summary;  // "summary", omitted when absent
  static const jsonx::RecordDesc& JsonFields();
};

// The character's appearances in story order (scenes by index, then id);
// empty for an empty id or one no cast member has.
std::vector<AppearanceEvidence> CollectAppearances(const tolqpkg::Model& model,
                                                   const std::vector<tolqpkg::CastMember>& cast,
                                                   const std::string& character_id);

// Windows of chunk_size appearances (8 when chunk_size <= 0).
std::vector<JourneyChunk> ChunkAppearances(const std::string& character_id,
                                           const std::vector<AppearanceEvidence>& appearances, int chunk_size);

// analysis/character-journey/<character id>/chunk-<index>.json
std::string ChunkPath(const std::string& character_id, int64_t chunk_index);

}  // namespace tools::journey

#endif  // TOOLS_JOURNEY_APPEARANCES_H_

// Pair and placement evidence, deterministic and computed from the story
// model alone. Pair evidence (BuildEdgeEvidence) tells, for one edge of the
// co-appearance graph, how the two characters meet in each shared scene:
// their dialogue counts, the lines of one that answer the other, and the
// action lines that name both. Placement evidence (BuildAllPlacementEvidence)
// lists, for each character and location, the scenes at that location that
// list the character. Pure functions on the caller's thread; nothing is
// cached between calls.
//
// Names are matched in action lines with one RE2 pattern per character,
// "(?i)\b(?:" + tokens + ")\b", its name, short name and aliases quoted so
// that each matches literally; word characters are ASCII letters, digits
// and "_", so a name that begins or ends with another letter is never
// matched as a word.
//
//   std::vector<relationships::EdgeEvidence> all =
//       relationships::BuildAllEdgeEvidence(story_id, facts, model.characters, graph);
#ifndef TOOLS_RELATIONSHIPS_EVIDENCE_H_
#define TOOLS_RELATIONSHIPS_EVIDENCE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tolqprotocol/jsonx/fields.h"
#include "zarnu-tools/code/src/relationships/coappearance.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace re2 {
class RE2;
}

namespace tools::relationships {

// The longest excerpt in bytes before "…" is added.
inline constexpr int64_t kExcerptLimit = 240;

// One meeting of the pair in a scene: "order" (the event's position from 0),
// "type" ("dialogue", "dialogue_exchange" or "action_co_mention"),
// "speaker" and "addressee" (left out when empty), "element_id" (the event
// id), "excerpt".
struct Interaction {
  int64_t order = 0;
  std::string type;
  std::string speaker;
  std::string addressee;
  std::string element_id;
  std::string excerpt;
  static const jsonx::RecordDesc& JsonFields();
};

// One shared scene: "scene_id", "scene_index", "dialogue_count" (dialogue
// events of a and of b), "interactions" (event order).
struct SceneEvidence {
  std::string scene_id;
  int64_t scene_index = 0;
  EdgeMemberInts dialogue_count;
  std::vector<Interaction> interactions;
  static const jsonx::RecordDesc& JsonFields();
};

// Totals over the scenes: "shared_scene_count", "total_dialogue_a",
// "total_dialogue_b", "exchange_count", "action_co_mention_count".
struct SummaryStats {
  int64_t shared_scene_count = 0;
  int64_t total_dialogue_a = 0;
  int64_t total_dialogue_b = 0;
  int64_t exchange_count = 0;
  int64_t action_co_mention_count = 0;
  static const jsonx::RecordDesc& JsonFields();
};

// "schema_version" ("1.0.0"), "story_id", "a", "b", "scenes" (scene order),
// "summary_stats".
struct EdgeEvidence {
  std::string schema_version;
  std::string story_id;
  std::string a;
  std::string b;
  std::vector<SceneEvidence> scenes;
  SummaryStats summary_stats;
  static const jsonx::RecordDesc& JsonFields();
};

// A scene at the location listing the character: "scene_id", "scene_index",
// "type" and "time_of_day" (left out when empty), "dialogue_count".
struct PlacementScene {
  std::string scene_id;
  int64_t scene_index = 0;
  std::string type;
  std::string time_of_day;
  int64_t dialogue_count = 0;
  static const jsonx::RecordDesc& JsonFields();
};

// "shared_scene_count", "int_count" (type exactly "INT"), "ext_count"
// (exactly "EXT"), "first_scene_index", "last_scene_index",
// "total_dialogue".
struct PlacementSummary {
  int64_t shared_scene_count = 0;
  int64_t int_count = 0;
  int64_t ext_count = 0;
  int64_t first_scene_index = 0;
  int64_t last_scene_index = 0;
  int64_t total_dialogue = 0;
  static const jsonx::RecordDesc& JsonFields();
};

// "schema_version", "story_id", "character_id", "location_id", "scenes" (the
// model's scene order), "summary".
struct PlacementEvidence {
  std::string schema_version;
  std::string story_id;
  std::string character_id;
  std::string location_id;
  std::vector<PlacementScene> scenes;
  PlacementSummary summary;
  static const jsonx::RecordDesc& JsonFields();
};

// The evidence of one edge. Shared scene ids without facts are skipped.
EdgeEvidence BuildEdgeEvidence(const std::string& story_id, const std::vector<SceneFacts>& scenes,
                               const std::vector<tolqpkg::ModelCharacter>& characters, const Edge& edge);

// BuildEdgeEvidence of every edge of graph, in the graph's edge order.
std::vector<EdgeEvidence> BuildAllEdgeEvidence(const std::string& story_id, const std::vector<SceneFacts>& scenes,
                                               const std::vector<tolqpkg::ModelCharacter>& characters,
                                               const Graph& graph);

// The placement evidence of model, by character id and then location id; an
// absent model gives an empty list.
std::vector<PlacementEvidence> BuildAllPlacementEvidence(const tolqpkg::Model* model);

// Internal steps, exposed for tests.

// The pattern matching any of tokens (trimmed, empty ones dropped, quoted)
// as a whole word, case-insensitively; null when no token is left.
std::unique_ptr<re2::RE2> compileTokenRegex(const std::vector<std::string>& tokens);

// text when it is at most kExcerptLimit bytes, else its longest start of
// whole characters within kExcerptLimit bytes followed by "…".
std::string excerpt(std::string_view text);

}  // namespace tools::relationships

#endif  // TOOLS_RELATIONSHIPS_EVIDENCE_H_

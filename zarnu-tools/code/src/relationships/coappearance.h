// The deterministic relationship facts of a story package, computed from its
// read model without a language model: the per-scene facts (ReadScenes)
// and the character co-appearance graph (BuildCoAppearanceGraph): one node
// per character listed in at least one scene and one weighted edge per pair
// listed together. Characters are named by their ids throughout.
//
// Scene order, wherever this package speaks of it, is by scene index and
// then scene id in byte order. Pure functions on the caller's thread.
//
//   auto facts = relationships::ReadScenes("film.tolq");
//   relationships::Graph g = relationships::BuildCoAppearanceGraph(facts->story_id, facts->scenes);
//   std::string doc = *relationships::GraphDocument(g);   // indented, final newline
#ifndef TOOLS_RELATIONSHIPS_COAPPEARANCE_H_
#define TOOLS_RELATIONSHIPS_COAPPEARANCE_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/result.h"
#include "tolqprotocol/jsonx/fields.h"
#include "zarnu-tools/code/src/tolq/model.h"

namespace tools::relationships {

// One event of a scene as the read model gives it.
struct SceneEvent {
  std::string id;
  std::string kind;  // "action", "dialogue", ...
  std::string text;
  std::string character_id;  // the speaker of a dialogue event
};

// The facts of one scene, taken from the read model unchanged (repeated or
// empty character ids are kept here).
struct SceneFacts {
  std::string id;
  int64_t index = 0;
  std::vector<std::string> characters;
  std::map<std::string, int64_t> dialogue;  // character id -> dialogue lines
  std::vector<SceneEvent> events;           // in story order
};

// The facts of a package's scenes, in the model's scene order.
struct StoryScenes {
  std::string story_id;
  std::vector<SceneFacts> scenes;
};

// Integers of the two members of a pair: "a", "b".
struct EdgeMemberInts {
  int64_t a = 0;
  int64_t b = 0;
  static const jsonx::RecordDesc& JsonFields();
};

// Numbers of the two members of a pair, to three decimals: "a", "b".
struct EdgeMemberF3 {
  double a = 0;
  double b = 0;
  static const jsonx::RecordDesc& JsonFields();
};

// A character: "character_id", "scene_ids" (scene order), "scene_count",
// "dialogue_lines" (summed over those scenes).
struct Node {
  std::string character_id;
  std::vector<std::string> scene_ids;
  int64_t scene_count = 0;
  int64_t dialogue_lines = 0;
  static const jsonx::RecordDesc& JsonFields();
};

// A pair listed together: "a" < "b" in byte order, "shared_scene_ids" (scene
// order), "weight", "first_shared_scene_id", "last_shared_scene_id",
// "dialogue_lines" (over the shared scenes), "interaction_density" (the
// weight over each one's scene count, rounded to three decimals).
struct Edge {
  std::string a;
  std::string b;
  std::vector<std::string> shared_scene_ids;
  int64_t weight = 0;
  std::string first_shared_scene_id;
  std::string last_shared_scene_id;
  EdgeMemberInts dialogue_lines;
  EdgeMemberF3 interaction_density;
  static const jsonx::RecordDesc& JsonFields();
};

// The co-appearance graph: "schema_version" ("1.0.0"), "story_id",
// "total_scenes", "nodes" (by character id), "edges" (by a, then b).
struct Graph {
  std::string schema_version;
  std::string story_id;
  int64_t total_scenes = 0;
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  static const jsonx::RecordDesc& JsonFields();
};

// The id of a pair: a, "__", b.
std::string EdgeID(const std::string& a, const std::string& b);

// The scene facts of a model, one per scene in the model's order.
std::vector<SceneFacts> SceneFactsFromModel(const tolqpkg::Model& model);

// The story id and scene facts of the package at path: "read model %q: %w".
base::Result<StoryScenes> ReadScenes(const std::string& path);

// The co-appearance graph of the scenes. Sorts scenes in place, stably, into
// scene order. Never fails: repeated ids count once per scene, empty ids and
// dialogue of unlisted characters are ignored.
Graph BuildCoAppearanceGraph(const std::string& story_id, std::vector<SceneFacts>& scenes);

// The graph as its printed document: indented by two spaces, numbers in
// their shortest form, lists never null, and a final newline.
base::Result<std::string> GraphDocument(const Graph& graph);

}  // namespace tools::relationships

#endif  // TOOLS_RELATIONSHIPS_COAPPEARANCE_H_

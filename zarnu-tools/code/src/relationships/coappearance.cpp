/*
 * Turns a story package's read model into plain scene facts and those into a graph of which
 * characters appear together. ReadScenes loads the model, BuildCoAppearanceGraph sorts and counts
 * the scenes, and GraphDocument prints the result through the JsonFields tables. The counting uses
 * ordered maps, so nodes and edges come out sorted by id without a sort of their own.
 */
#include "zarnu-tools/code/src/relationships/coappearance.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include "base/format.h"
#include "tolqprotocol/jsonx/jsonx.h"

namespace tools::relationships {

namespace {

using jsonx::Field;

// The dialogue entry of id in a scene, 0 when it has none.
int64_t linesOf(const SceneFacts& scene, const std::string& id) {
  auto found = scene.dialogue.find(id);
  return found == scene.dialogue.end() ? 0 : found->second;
}

// weight / count rounded to three decimals, halves away from zero; 0 for a
// count of zero.
double density(int64_t weight, int64_t count) {
  if (count == 0) return 0;
  // For example 2 / 3 gives 666.67 after scaling, rounds to 667 and comes back as 0.667.
  return std::round(static_cast<double>(weight) / static_cast<double>(count) * 1000) / 1000;
}

// Running totals of one character. The number of scene_ids later becomes both the node's scene
// count and the divisor of the density.
struct characterAcc {
  std::vector<std::string> scene_ids;
  int64_t dialogue = 0;
};

// Running totals of one pair over its shared scenes; a is the member whose id comes first in byte
// order.
struct pairAcc {
  std::vector<std::string> shared;
  int64_t a_lines = 0;
  int64_t b_lines = 0;
};

}  // namespace

// The table is built on the first call and deliberately never deleted, so references to it stay
// valid even while the program exits. The other JsonFields below work the same way.
const jsonx::RecordDesc& EdgeMemberInts::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("a", &EdgeMemberInts::a),
      Field("b", &EdgeMemberInts::b),
  });
  return *d;
}

const jsonx::RecordDesc& EdgeMemberF3::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("a", &EdgeMemberF3::a),
      Field("b", &EdgeMemberF3::b),
  });
  return *d;
}

const jsonx::RecordDesc& Node::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("character_id", &Node::character_id),
      Field("scene_ids", &Node::scene_ids),
      Field("scene_count", &Node::scene_count),
      Field("dialogue_lines", &Node::dialogue_lines),
  });
  return *d;
}

const jsonx::RecordDesc& Edge::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("a", &Edge::a),
      Field("b", &Edge::b),
      Field("shared_scene_ids", &Edge::shared_scene_ids),
      Field("weight", &Edge::weight),
      Field("first_shared_scene_id", &Edge::first_shared_scene_id),
      Field("last_shared_scene_id", &Edge::last_shared_scene_id),
      Field("dialogue_lines", &Edge::dialogue_lines),
      Field("interaction_density", &Edge::interaction_density),
  });
  return *d;
}

const jsonx::RecordDesc& Graph::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("schema_version", &Graph::schema_version),
      Field("story_id", &Graph::story_id),
      Field("total_scenes", &Graph::total_scenes),
      Field("nodes", &Graph::nodes),
      Field("edges", &Graph::edges),
  });
  return *d;
}

// The arguments are joined in the order given, so pass an edge's a and b as they stand: "ana" and
// "bo" give "ana__bo", the reverse a different id.
std::string EdgeID(const std::string& a, const std::string& b) { return a + "__" + b; }

std::vector<SceneFacts> SceneFactsFromModel(const tolqpkg::Model& model) {
  std::vector<SceneFacts> out;
  out.reserve(model.scenes.size());
  for (const tolq::ModelScene& s : model.scenes) {
    SceneFacts f;
    f.id = s.id;
    f.index = s.index;
    f.characters = s.characters;
    f.dialogue = s.dialogue;
    f.events.reserve(s.events.size());
    // The values are matched by position and must follow the order of SceneEvent's fields.
    for (const tolq::ModelEvent& e : s.events) f.events.push_back({e.id, e.kind, e.text, e.character_id});
    out.push_back(std::move(f));
  }
  return out;
}

base::Result<StoryScenes> ReadScenes(const std::string& path) {
  base::Result<tolqpkg::Model> model = tolqpkg::ReadModel(path);
  if (!model.ok()) return base::Errorf("read model %q: %w", path, model.error());
  return StoryScenes{model->story_id, SceneFactsFromModel(*model)};
}

Graph BuildCoAppearanceGraph(const std::string& story_id, std::vector<SceneFacts>& scenes) {
  // Sorting has to come first: every scene list below is filled in this order, and the first and
  // last shared scenes are simply the ends of such a list.
  std::stable_sort(scenes.begin(), scenes.end(), [](const SceneFacts& x, const SceneFacts& y) {
    if (x.index != y.index) return x.index < y.index;
    return x.id < y.id;
  });
  std::map<std::string, characterAcc> characters;
  std::map<std::pair<std::string, std::string>, pairAcc> pairs;
  for (const SceneFacts& scene : scenes) {
    // Without the set, an id listed twice in a scene would count that scene twice and form a pair
    // with itself.
    std::set<std::string> distinct;
    for (const std::string& id : scene.characters) {
      if (!id.empty()) distinct.insert(id);
    }
    std::vector<std::string> ids(distinct.begin(), distinct.end());  // byte order
    for (const std::string& id : ids) {
      characterAcc& c = characters[id];
      c.scene_ids.push_back(scene.id);
      c.dialogue += linesOf(scene, id);
    }
    for (size_t i = 0; i < ids.size(); ++i) {
      // ids is sorted and free of repeats, so starting at i + 1 visits each pair once with the
      // smaller id first. A scene listing c, a, b gives (a, b), (a, c) and (b, c), and the same
      // two characters share one key in every scene.
      for (size_t j = i + 1; j < ids.size(); ++j) {
        pairAcc& p = pairs[{ids[i], ids[j]}];
        p.shared.push_back(scene.id);
        p.a_lines += linesOf(scene, ids[i]);
        p.b_lines += linesOf(scene, ids[j]);
      }
    }
  }
  Graph g;
  g.schema_version = "1.0.0";
  g.story_id = story_id;
  g.total_scenes = static_cast<int64_t>(scenes.size());
  for (const auto& [id, c] : characters) {
    Node n;
    n.character_id = id;
    n.scene_count = static_cast<int64_t>(c.scene_ids.size());
    n.scene_ids = c.scene_ids;
    n.dialogue_lines = c.dialogue;
    g.nodes.push_back(std::move(n));
  }
  for (auto& [pair, p] : pairs) {
    Edge e;
    e.a = pair.first;
    e.b = pair.second;
    e.weight = static_cast<int64_t>(p.shared.size());
    // A pair is created only together with its first shared scene, so the list is never empty
    // here. Both ends must be read before the list is moved into the edge.
    e.first_shared_scene_id = p.shared.front();
    e.last_shared_scene_id = p.shared.back();
    e.shared_scene_ids = std::move(p.shared);
    e.dialogue_lines = {p.a_lines, p.b_lines};
    // Both members were counted in each scene they share, so these lookups add no new entries and
    // each count is at least the weight. The densities therefore lie between 0 and 1.
    int64_t a_count = static_cast<int64_t>(characters[e.a].scene_ids.size());
    int64_t b_count = static_cast<int64_t>(characters[e.b].scene_ids.size());
    // With 2 shared scenes, a character in 4 scenes gets 0.5 and one in 2 scenes gets 1, so the
    // two sides of an edge can differ.
    e.interaction_density = {density(e.weight, a_count), density(e.weight, b_count)};
    g.edges.push_back(std::move(e));
  }
  return g;
}

base::Result<std::string> GraphDocument(const Graph& graph) {
  base::Result<std::string> text = jsonx::MarshalIndent(graph, "  ");
  // The encoder's error is passed on as it is, without the added context that ReadScenes gives.
  if (!text.ok()) return text.error();
  return *text + "\n";
}

}  // namespace tools::relationships

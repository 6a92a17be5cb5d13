/*
 * Gathers the scene-level evidence behind two kinds of relationship: pairs of characters who share
 * scenes, and characters placed at locations. For a pair, the characters' names become word
 * patterns, each shared scene's events are walked in order to classify dialogue and joint
 * mentions, and the totals are summed from the finished scenes. Placements need no event text and
 * are grouped straight from the model in one pass. The record descriptions in between map each
 * struct to its JSON field names.
 */
#include "zarnu-tools/code/src/relationships/evidence.h"

#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <utility>

#include "base/strings.h"
#include "base/utf8.h"
#include "tolqprotocol/jsonx/jsonx.h"
#include "zarnu-tools/code/src/graph/truncate.h"

namespace tools::relationships {

namespace {

using jsonx::Field;
using jsonx::kOmitEmpty;

// The name tokens of a character: its name, short name and aliases,
// without empty texts and exact repeats; its id alone when the list does
// not know it.
std::vector<std::string> nameTokens(const std::vector<tolqpkg::ModelCharacter>& characters, const std::string& id) {
  for (const tolqpkg::ModelCharacter& c : characters) {
    if (c.id != id) continue;
    std::vector<std::string> tokens;
    auto add = [&tokens](const std::string& t) {
      if (t.empty() || std::find(tokens.begin(), tokens.end(), t) != tokens.end()) return;
      tokens.push_back(t);
    };
    add(c.name);
    add(c.short_name);
    for (const std::string& alias : c.aliases) add(alias);
    // May be empty when a known character has no usable text; compileTokenRegex then yields no
    // pattern, and the pair gets no action mentions.
    return tokens;
  }
  return {id};
}

// Whether both patterns exist and both find a match in text.
bool classifyActionCoMention(const std::string& text, const re2::RE2* a, const re2::RE2* b) {
  return a && b && re2::RE2::PartialMatch(text, *a) && re2::RE2::PartialMatch(text, *b);
}

// Walks the scene's events once. Action events count when they name both characters, dialogue
// counts when either of the two speaks, and the rest leaves no trace. Either pattern may be null,
// which disables the action part only.
SceneEvidence buildSceneEvidence(const SceneFacts& scene, const Edge& edge, const re2::RE2* a_pattern,
                                 const re2::RE2* b_pattern) {
  SceneEvidence ev;
  ev.scene_id = scene.id;
  ev.scene_index = scene.index;
  std::string previous;  // the last speaker of the pair in this scene
  for (size_t i = 0; i < scene.events.size(); ++i) {
    const SceneEvent& event = scene.events[i];
    // The position among all events of the scene, so skipped events leave gaps in the recorded
    // numbers.
    const int64_t order = static_cast<int64_t>(i);
    if (event.kind == "action") {
      if (classifyActionCoMention(event.text, a_pattern, b_pattern)) {
        // Speaker and addressee stay empty, since a mention has no direction.
        ev.interactions.push_back({order, "action_co_mention", "", "", event.id, excerpt(event.text)});
      }
      continue;
    }
    if (event.kind != "dialogue") continue;
    const std::string* other = nullptr;
    if (event.character_id == edge.a) {
      ++ev.dialogue_count.a;
      other = &edge.b;
    } else if (event.character_id == edge.b) {
      ++ev.dialogue_count.b;
      other = &edge.a;
    } else {
      continue;
    }
    Interaction in{order, "dialogue", event.character_id, "", event.id, excerpt(event.text)};
    // A line is an exchange when the other of the pair was the last of the two to speak. Lines by
    // third parties and actions in between do not reset this: for speakers a, c, b, b, the first b
    // line is an exchange addressed to a and the second is plain dialogue.
    if (!previous.empty() && previous == *other) {
      in.type = "dialogue_exchange";
      in.addressee = previous;
    }
    ev.interactions.push_back(std::move(in));
    // Set only after the comparison above, which needs the speaker before this one.
    previous = event.character_id;
  }
  return ev;
}

}  // namespace

const jsonx::RecordDesc& Interaction::JsonFields() {
  // Built on the first call and deliberately never freed, so the returned reference stays valid
  // even during program exit. The other JsonFields methods follow the same pattern.
  static const auto* d = new jsonx::RecordDesc({
      Field("order", &Interaction::order),
      Field("type", &Interaction::type),
      Field("speaker", &Interaction::speaker, kOmitEmpty),
      Field("addressee", &Interaction::addressee, kOmitEmpty),
      Field("element_id", &Interaction::element_id),
      Field("excerpt", &Interaction::excerpt),
  });
  return *d;
}

const jsonx::RecordDesc& SceneEvidence::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("scene_id", &SceneEvidence::scene_id),
      Field("scene_index", &SceneEvidence::scene_index),
      Field("dialogue_count", &SceneEvidence::dialogue_count),
      Field("interactions", &SceneEvidence::interactions),
  });
  return *d;
}

const jsonx::RecordDesc& SummaryStats::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("shared_scene_count", &SummaryStats::shared_scene_count),
      Field("total_dialogue_a", &SummaryStats::total_dialogue_a),
      Field("total_dialogue_b", &SummaryStats::total_dialogue_b),
      Field("exchange_count", &SummaryStats::exchange_count),
      Field("action_co_mention_count", &SummaryStats::action_co_mention_count),
  });
  return *d;
}

const jsonx::RecordDesc& EdgeEvidence::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("schema_version", &EdgeEvidence::schema_version),
      Field("story_id", &EdgeEvidence::story_id),
      Field("a", &EdgeEvidence::a),
      Field("b", &EdgeEvidence::b),
      Field("scenes", &EdgeEvidence::scenes),
      Field("summary_stats", &EdgeEvidence::summary_stats),
  });
  return *d;
}

const jsonx::RecordDesc& PlacementScene::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("scene_id", &PlacementScene::scene_id),
      Field("scene_index", &PlacementScene::scene_index),
      Field("type", &PlacementScene::type, kOmitEmpty),
      Field("time_of_day", &PlacementScene::time_of_day, kOmitEmpty),
      Field("dialogue_count", &PlacementScene::dialogue_count),
  });
  return *d;
}

const jsonx::RecordDesc& PlacementSummary::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("shared_scene_count", &PlacementSummary::shared_scene_count),
      Field("int_count", &PlacementSummary::int_count),
      Field("ext_count", &PlacementSummary::ext_count),
      Field("first_scene_index", &PlacementSummary::first_scene_index),
      Field("last_scene_index", &PlacementSummary::last_scene_index),
      Field("total_dialogue", &PlacementSummary::total_dialogue),
  });
  return *d;
}

const jsonx::RecordDesc& PlacementEvidence::JsonFields() {
  static const auto* d = new jsonx::RecordDesc({
      Field("schema_version", &PlacementEvidence::schema_version),
      Field("story_id", &PlacementEvidence::story_id),
      Field("character_id", &PlacementEvidence::character_id),
      Field("location_id", &PlacementEvidence::location_id),
      Field("scenes", &PlacementEvidence::scenes),
      Field("summary", &PlacementEvidence::summary),
  });
  return *d;
}

// The tokens "Ann" and "St. John" become (?i)\b(?:Ann|St\. John)\b, which finds "ann" in any case
// but not "Annabel". Quoting keeps punctuation in names from acting as regex syntax. A null result
// means there is nothing to search for.
std::unique_ptr<re2::RE2> compileTokenRegex(const std::vector<std::string>& tokens) {
  std::vector<std::string> quoted;
  for (const std::string& token : tokens) {
    std::string_view trimmed = base::TrimWhiteSpace(token);
    if (trimmed.empty()) continue;
    quoted.push_back(re2::RE2::QuoteMeta(re2::StringPiece(trimmed.data(), trimmed.size())));
  }
  // An empty group would match at any word boundary and make nearly every action look like a
  // mention.
  if (quoted.empty()) return nullptr;
  auto pattern = std::make_unique<re2::RE2>("(?i)\\b(?:" + base::Join(quoted, "|") + ")\\b", re2::RE2::Quiet);
  if (!pattern->ok()) return nullptr;
  return pattern;
}

std::string excerpt(std::string_view text) {
  // The limit counts bytes, not characters. A text of exactly the limit is returned whole; a
  // longer one gains the ellipsis on top of the cut text, three more bytes in UTF-8.
  if (text.size() <= static_cast<size_t>(kExcerptLimit)) return std::string(text);
  return graph::TruncateUTF8ToBytes(text, kExcerptLimit) + "\u2026";
}

EdgeEvidence BuildEdgeEvidence(const std::string& story_id, const std::vector<SceneFacts>& scenes,
                               const std::vector<tolqpkg::ModelCharacter>& characters, const Edge& edge) {
  // Compiled once per edge and lent to each scene as raw pointers; the unique_ptrs outlive those
  // calls.
  std::unique_ptr<re2::RE2> a_pattern = compileTokenRegex(nameTokens(characters, edge.a));
  std::unique_ptr<re2::RE2> b_pattern = compileTokenRegex(nameTokens(characters, edge.b));
  std::map<std::string, const SceneFacts*> by_id;
  for (const SceneFacts& s : scenes) by_id[s.id] = &s;  // a later repeat wins

  EdgeEvidence ev;
  ev.schema_version = "1.0.0";
  ev.story_id = story_id;
  ev.a = edge.a;
  ev.b = edge.b;
  for (const std::string& id : edge.shared_scene_ids) {
    auto found = by_id.find(id);
    // A shared scene id without a matching scene is dropped, so shared_scene_count can be lower
    // than the number of ids on the edge.
    if (found == by_id.end()) continue;
    ev.scenes.push_back(buildSceneEvidence(*found->second, edge, a_pattern.get(), b_pattern.get()));
  }
  // Puts scenes in story order whatever the order of the edge's ids; scenes with equal index fall
  // back to id, so s2b precedes s3.
  std::stable_sort(ev.scenes.begin(), ev.scenes.end(), [](const SceneEvidence& x, const SceneEvidence& y) {
    if (x.scene_index != y.scene_index) return x.scene_index < y.scene_index;
    return x.scene_id < y.scene_id;
  });
  SummaryStats& st = ev.summary_stats;
  st.shared_scene_count = static_cast<int64_t>(ev.scenes.size());
  // An exchange is counted here and also in its speaker's dialogue total, so the two figures
  // overlap and must not be added.
  for (const SceneEvidence& s : ev.scenes) {
    st.total_dialogue_a += s.dialogue_count.a;
    st.total_dialogue_b += s.dialogue_count.b;
    for (const Interaction& in : s.interactions) {
      if (in.type == "dialogue_exchange") ++st.exchange_count;
      if (in.type == "action_co_mention") ++st.action_co_mention_count;
    }
  }
  return ev;
}

std::vector<EdgeEvidence> BuildAllEdgeEvidence(const std::string& story_id, const std::vector<SceneFacts>& scenes,
                                               const std::vector<tolqpkg::ModelCharacter>& characters,
                                               const Graph& graph) {
  std::vector<EdgeEvidence> out;
  out.reserve(graph.edges.size());
  // Results keep the order of graph.edges, so entry i describes edge i.
  for (const Edge& e : graph.edges) out.push_back(BuildEdgeEvidence(story_id, scenes, characters, e));
  return out;
}

std::vector<PlacementEvidence> BuildAllPlacementEvidence(const tolqpkg::Model* model) {
  if (model == nullptr) return {};
  // The sorted key gives the output its order, by character id and then location id, with no
  // separate sort.
  std::map<std::pair<std::string, std::string>, PlacementEvidence> records;
  for (const tolq::ModelScene& scene : model->scenes) {
    if (scene.location_id.empty()) continue;
    for (const std::string& character_id : scene.characters) {
      // Inserts an empty record only for a new pair; later scenes of the same pair extend the
      // existing one, so the fixed fields are set just once.
      auto [it, created] = records.try_emplace({character_id, scene.location_id});
      PlacementEvidence& p = it->second;
      if (created) {
        p.schema_version = "1.0.0";
        p.story_id = model->story_id;
        p.character_id = character_id;
        p.location_id = scene.location_id;
        p.summary.first_scene_index = scene.index;
      }
      auto lines = scene.dialogue.find(character_id);
      // A character who is present but has no entry in the dialogue map counts as 0 lines, and the
      // scene is still recorded.
      int64_t count = lines == scene.dialogue.end() ? 0 : lines->second;
      p.scenes.push_back({scene.id, scene.index, scene.type, scene.time_of_day, count});
      ++p.summary.shared_scene_count;
      p.summary.total_dialogue += count;
      // Overwritten by each scene, while the first index is set only on creation. Both therefore
      // follow the order of model->scenes and are not a computed minimum and maximum.
      p.summary.last_scene_index = scene.index;
      // Only the exact texts EXT and INT are counted, so the two counts can add up to less than
      // shared_scene_count.
      if (scene.type == "EXT") ++p.summary.ext_count;
      if (scene.type == "INT") ++p.summary.int_count;
    }
  }
  std::vector<PlacementEvidence> out;
  out.reserve(records.size());
  // Moving out of the map is fine because only the values are emptied; the keys that steer the
  // iteration stay intact.
  for (auto& [key, p] : records) out.push_back(std::move(p));
  return out;
}

}  // namespace tools::relationships
